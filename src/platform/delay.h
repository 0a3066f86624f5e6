#pragma once

// Waits the given milliseconds while the window events go on being handled.
void delay(int milliseconds);
