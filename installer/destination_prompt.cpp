#include "installer/destination_prompt.h"

// Filled in by the interactive phases.
void prompt_destination(Text&) {}
