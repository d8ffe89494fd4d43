/* uacfixture.c: a program whose manifest asks for administrator rights. When
   it runs it creates the file named by its argument, so a test can tell
   whether it ever ran. */
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return 0;
}
