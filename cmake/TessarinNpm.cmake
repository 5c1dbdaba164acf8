# Node.js and npm for the npm projects of the build: the page, and the official JavaScript
# clients that tests run against our fake servers.
include_guard(GLOBAL)

find_program(TESSARIN_NODE node REQUIRED)
find_program(TESSARIN_NPM npm REQUIRED)

execute_process(COMMAND ${TESSARIN_NODE} --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(node_version VERSION_LESS 20.19)
  message(FATAL_ERROR "The npm projects need Node.js 20.19 or newer; "
                      "${TESSARIN_NODE} is ${node_version}.")
endif()

# Installs the npm project in DIRECTORY with `npm ci` (plus OPTIONS) at build time, and sets
# `out_var` to the file that tells it is done, for a DEPENDS. npm ci writes
# node_modules/.package-lock.json, so the install reruns when the lock file changes or
# node_modules is gone.
function(tessarin_npm_ci out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;COMMENT" "OPTIONS")
  set(installed ${arg_DIRECTORY}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${TESSARIN_NPM} ci --no-audit --no-fund --loglevel=error ${arg_OPTIONS}
    DEPENDS ${arg_DIRECTORY}/package.json ${arg_DIRECTORY}/package-lock.json
    WORKING_DIRECTORY ${arg_DIRECTORY}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  set(${out_var} ${installed} PARENT_SCOPE)
endfunction()
