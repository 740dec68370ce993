#pragma once
// Deferred file operations left by the configuration station in
// "filemanager.txt" of the data folder, run once at start and then deleted.
// Lines (TAB-separated fields, LF or CR LF ends, the last line with or
// without its end):
//   ... "RenameDir" ... TAB source TAB target
//   ... "RemoveDir" ... TAB folder
// Anyone who can drop a file into the data folder could otherwise move or
// delete anything: an operation runs only on the recording folders that the
// camera records name (DossierCamera, DossierSecours). A removal must name
// one of them; a rename must have such a folder as its target and a source
// beside it (in the same parent folder) that no record uses. Paths holding
// ".." or not starting with "/" are refused. Every refusal is journalled.
#include <string>
#include <vector>

void ExecuteOperationsDifferees();

// The recording folders the camera records name, without trailing "/".
std::vector<std::string> DossiersEnregistrement();

// An absolute path that holds no ".." name.
bool CheminAcceptable(const std::string& p);
