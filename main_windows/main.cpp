#include <windows.h>

// The window shell comes later; for now the program starts and ends quietly.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
