#include <gtk/gtk.h>
// Replaced by the desktop runner.
int main(int argc, char** argv) { (void)argc; (void)argv; return 0; }
