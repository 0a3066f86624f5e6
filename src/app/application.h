#pragma once

// Start-up and exit sequence of the program; returns the event loop's exit code.
int runTolvane(int argc, char** argv);
