// Every test program keeps what its code and the programs it starts write to the data folder (known host keys
// and certificates, keyrings, settings) in a folder of its own, made when the program starts and removed when it
// ends: never in the user's folder, where the key of a server that once had the same port would be refused as
// changed. A run that names a folder in TARVO_DATA_DIR keeps that one. Defined in tests/program_data_folder.cpp,
// which every test program links.
#pragma once
#include <string>

namespace testsupport {

// The folder TARVO_DATA_DIR named when the program started.
const std::string& program_data_folder();

// TARVO_DATA_DIR names that folder again, after a test named one of its own.
void restore_program_data_folder();

}  // namespace testsupport
