/*
 * Process entry point: hands the command line to lumivo::app::main and returns its result.
 */
#include "orv/app/start.hpp"

int main(int argc, char** argv) { return lumivo::app::main(argc, argv); }
