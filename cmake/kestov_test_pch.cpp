// The program that owns the precompiled header of the test programs
// (kestov_add_test_pch in KestovHelpers.cmake); its main is GTest's and it
// has no cases. It is never registered with ctest.
