/*
 * Entry point: hands argc and argv to norvanti::run and exits with its result.
 */
#include "drivers.hpp"

int main(int argc, char** argv) { return norvanti::run(argc, argv); }
