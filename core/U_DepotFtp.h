#pragma once
// The FTP drop box's server settings, shared by the recorder and the bench
// that measures its server.
#include "platform/FtpServer.h"

#include <string>

// The server on `adresse`:`port` ("" for every address) over the drop
// folder `dossier`, as the recorder runs it.
plat::FtpServerSettings ReglagesServeurFtp(const std::string& adresse, int port, const std::string& dossier);
