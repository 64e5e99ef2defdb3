// A temporary folder for one test, removed at its end.
#pragma once

#include "support/files.h"
#include "support/temp_dir.h"

using TestDir = zentavo::test::TempDir;
using zentavo::test::slurp;
using zentavo::test::spit;
