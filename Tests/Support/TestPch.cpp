// The translation unit that makes the test suites' shared precompiled header (engine_test_pch in
// cmake/Engine.cmake); it has no code of its own.
