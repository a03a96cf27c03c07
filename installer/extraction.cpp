#include "installer/extraction.h"

// Filled in by the install path.
void extract_package(const PackageDescriptor&, const Text&) {}
