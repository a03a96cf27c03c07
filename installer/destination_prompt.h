#pragma once

#include "common/text.h"

// Asks for the destination until one is found or created; Esc abandons the installation.
void prompt_destination(Text& destination);
