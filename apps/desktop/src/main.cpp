/*
 * Passes the process's arguments to the application and returns its exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) {
  return tessarin::desktop::lib::run(argc, argv);
}
