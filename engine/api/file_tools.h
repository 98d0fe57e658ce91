// The engine's local file tools for the programs: archives (zip and the unpacking of zip, tar and gzip
// archives) and the OpenPGP file operations (encrypt, decrypt, key import and export). Part of the engine's
// public face (engine/api/); each runs to its end on the calling thread.
#pragma once

#include "engine/archive/archive.h"
#include "engine/openpgp/pgp_operations.h"
