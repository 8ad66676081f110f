// A tiny shared library that the platform tests load at run time.
extern "C" {
__attribute__((visibility("default"))) int zekt_test_add(int a, int b) { return a + b; }
__attribute__((visibility("default"))) int zekt_test_value = 42;
}
