// The desktop shell's SDL keeps a D-Bus connection that libdbus never frees; the leak checker is
// told to look past that library only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
