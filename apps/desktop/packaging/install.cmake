# The per-user install that self-update replaces, and the release package that the update
# host serves. `cmake --install` (or `make install`) lays out, under a per-user root:
#
#   versions/<version>/bin/tessarin-desktop
#   versions/<version>/resources/tessarin
#   versions/<version>/share/icons/tessarin-desktop.png
#   current -> versions/<version>
#
# and a launcher in the user's applications folder that starts current/bin/tessarin-desktop.
# The package (`cmake --build build --target package`) is the version's folder alone.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/share/tessarin-desktop" CACHE PATH
      "Per-user install root" FORCE)
endif()
set(TESSARIN_VERSION_DIR "versions/${PROJECT_VERSION}")

add_executable(tessarin_app_icon tools/app_icon.cpp)
target_link_libraries(tessarin_app_icon PRIVATE tessarin_shell)
set(TESSARIN_APP_ICON ${CMAKE_CURRENT_BINARY_DIR}/tessarin-desktop.png)
add_custom_command(OUTPUT ${TESSARIN_APP_ICON} COMMAND tessarin_app_icon ${TESSARIN_APP_ICON}
                   DEPENDS tessarin_app_icon VERBATIM)
add_custom_target(tessarin_desktop_icon ALL DEPENDS ${TESSARIN_APP_ICON})

install(TARGETS tessarin-desktop RUNTIME DESTINATION ${TESSARIN_VERSION_DIR}/bin COMPONENT app)
install(TARGETS tessarin RUNTIME DESTINATION ${TESSARIN_VERSION_DIR}/resources COMPONENT app)
install(FILES ${TESSARIN_APP_ICON} DESTINATION ${TESSARIN_VERSION_DIR}/share/icons COMPONENT app)

configure_file(${CMAKE_CURRENT_LIST_DIR}/launcher.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/launcher.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/launcher.cmake COMPONENT launcher)

set(CPACK_PACKAGE_NAME tessarin-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "tessarin-desktop-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR ZIP)
# Only the version's folder: the link and the launcher belong to the install on the machine.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The package is held in memory between download and install.
set(CPACK_STRIP_FILES ON)
include(CPack)

add_test(NAME tessarin_desktop_install
         COMMAND xvfb-run -a dbus-run-session -- ${CMAKE_CURRENT_LIST_DIR}/check-install
                 ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(tessarin_desktop_install PROPERTIES TIMEOUT 60)
