#include "app/application.h"
#include "platform/messagefilter.h"

int main(int argc, char** argv) {
    // Before anything can print: expected conditions (no audio device, no runtime folder)
    // stay off the console.
    installMessageFilter();
    return runTolvane(argc, argv);
}
