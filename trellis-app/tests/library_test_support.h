// Temporary folders and small file helpers for the library tests.
#pragma once

#include "base/test_files.h"

namespace trellis::test {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

}  // namespace trellis::test
