// Events of the main window whose work comes with the listeners themselves
// (commands, I/O modules, keypads, measurements, detections, external alarms,
// the FTP drop box and the human-detection results). Until then each event
// takes its data and drops them.
#include "U_Principale.h"

void TPrincipale::UDPNetioDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPConfigDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPAcxDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPMesuresDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPRecoFaceDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::TcpAlarmesExtClientRead(plat::TcpConnection&, const char*, int) {}
void TPrincipale::TcpSensivicClientRead(plat::TcpConnection&, const char*, int) {}
void TPrincipale::TimerAlarmesTcpTimer() {}
void TPrincipale::TimerFTPTimer() {}
void TPrincipale::TimerHumainTimer() {}
