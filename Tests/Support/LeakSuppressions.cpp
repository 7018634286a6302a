// The desktop shell's SDL keeps a D-Bus connection (screensaver and input-method support) that
// libdbus itself never frees; the leak checker is told to look past that library only. Linked into
// every suite, so a suite that starts to open windows needs nothing of its own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
