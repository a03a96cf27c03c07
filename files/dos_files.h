// The DOS file services: files, directories and searches, programs.
#pragma once

#include "files/directories.h"
#include "files/file_io.h"
#include "files/programs.h"
