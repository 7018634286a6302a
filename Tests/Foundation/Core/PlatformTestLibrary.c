/* A tiny shared library the platform tests load at run time. */
int PlatformTestLibraryAnswer(void) { return 42; }
