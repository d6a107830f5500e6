/*
 * The process exit status is whatever zavo::run returns.
 */
#include "lib/app.h"

int main() { return zavo::run(); }
