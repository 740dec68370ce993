#pragma once
// A JPEG minute's FTP upload (.mjq, beside the minute's .mjp) becoming that
// minute. The drop box appends a camera's uploaded pictures to the .mjq of
// the minute in which its session ended, and turns it into the minute once
// no writer owns that minute (see PubliePossession below): at once for a
// minute no writer has, right after its close for the one a writer writes.
//
// An upload is added behind what the minute already holds: pictures are
// never replaced, and an upload is in its minute once. The new minute is
// written aside, whole, and put in place in one move; the upload is removed
// before that move and after the new minute is on the disk, so that a crash
// at any point leaves either the old minute and the upload, or the new
// minute complete beside it (which the next conversion of that minute puts
// in place).
#include "U_ArborescenceEnregistrement.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <vector>

// Held by whoever reads, deletes or appends to a minute's FTP upload (.mjq):
// the drop box's append and a conversion of the same file never interleave,
// so no picture is appended to a file already read and deleted.
std::mutex& VerrouDepotFtp();

// What a drop box's append (a session's end, a kept file's try, a start's
// recovery) holds: the lock, and a count of the appends that wait for it or
// hold it, taken before the wait. A conversion that finds no upload while
// no append is counted needs no lock.
class AjoutDepotFtp {
public:
    AjoutDepotFtp();
    ~AjoutDepotFtp();
    AjoutDepotFtp(const AjoutDepotFtp&) = delete;
    AjoutDepotFtp& operator=(const AjoutDepotFtp&) = delete;

private:
    std::unique_lock<std::mutex> verrou_;
};

// The appends that wait for the drop box or hold it now.
int32_t AjoutsDepotFtpEnCours();

// An upload file (.mjq) that holds the part of an append the drop box could
// not cut back: the length to cut it to, and the drop box's record of that
// append (its .ajout), which goes once the cut is done.
struct CoupeDue {
    int64_t avant = 0;
    std::string ajout;
};
// Those upload files, by path: no conversion takes them and no append goes
// behind the part until the drop box has cut it. Under VerrouDepotFtp.
std::map<std::string, CoupeDue>& CoupesDues();

// The free room an FTP upload never takes from a recording volume: an
// append to a minute's upload and the upload's conversion into its minute
// write nothing unless the volume keeps this much free beside what they
// write, so that the cameras recorded there never find it full because of
// an upload, however often a kept upload is tried again. 50 MB (as much as
// the drop box's server keeps free on its own volume) on a volume of 1 GB
// or more; a twentieth of a smaller volume, on which 50 MB would keep out
// for good an upload that fits.
inline constexpr int64_t ReserveEcrivainsMax = 50000000;
int64_t ReserveEcrivains(int64_t tailleVolume);

// The room of the volume that holds chemin (a file or folder yet to be
// made: its nearest folder that exists): its free bytes (-1 when they
// cannot be asked) and the writers' reserve there.
struct PlaceVolume {
    int64_t libre = -1;
    int64_t reserve = ReserveEcrivainsMax;
    // True when tant more bytes can be written there with the reserve kept
    // free (a volume that cannot be asked refuses nothing).
    bool Tient(int64_t tant) const { return libre < 0 || libre - tant >= reserve; }
};
PlaceVolume PlaceDe(const std::string& chemin);

// Why a conversion is to be tried again.
enum class CauseReessai {
    Aucune,
    Place,          // the volume has not room for the new minute beside the reserve
    LectureEcriture // a file could not be opened, read or written
};

// Turns the upload beside the minute at chemin into that minute (or adds it
// behind the minute there). True when nothing is left to do: done, no
// upload, a minute path that is not a JPEG minute's, or a minute file that
// is not ours (the upload then stays as it is). False when it is to be
// tried again, the upload kept as it is; cause then says why. Takes
// VerrouDepotFtp. A minute left open by a crash is repaired before
// anything is added behind it, journalled under camera. apresArret (a
// start): the uploads that a conversion cut by a crash had taken aside are
// added first. converti: set when an upload went into the minute.
bool ConvertitDepotMinute(const std::string& chemin, const char* camera = "", bool apresArret = false,
                          CauseReessai* cause = nullptr, bool* converti = nullptr);

// A stop that cannot wait any longer: a conversion or an append under way
// stops where it is and leaves its files as they were before it, for the
// next start.
void AbandonneDepots(bool abandon);
bool AbandonDepots();

// The journal's words for why a conversion waits.
const char* TexteNonConverti(CauseReessai cause);

// The minutes (their paths) of the camera's tree under dossierCamera (the
// day's and the day before's hour folders) that have an upload beside them,
// or a conversion a crash cut short: those an earlier version of the
// recorder left for a start. Only for a stream whose minutes are JPEG
// minutes (extension "mjp").
std::vector<std::string> MinutesDesDepotsLaisses(const char* dossierCamera, const char* extension);

// One of the minutes a start found, made as a start makes it (apresArret),
// journalled "made at the start" when an upload went into it (converti);
// false when it is to be tried again, with its cause.
bool ConvertitDepotLaisse(const std::string& minute, const char* nomCamera, CauseReessai* cause = nullptr,
                          bool* converti = nullptr);

// ---------------------------------------------------------------------------
// Who may make a minute out of its upload.
//
// A minute file has one owner at a time. A recording writer owns the
// minutes of its folder and extension from the one it opens (or is about to
// open) onwards, and the one before while its keep policy may still delete
// that one at the next close; the drop box makes into its minute only an
// upload whose minute no writer owns, and holds that minute while it does.
// A writer that is to take a minute the drop box is making waits for it.

// A minute's key: yyyymmddhhmm of its local time, so that keys sort as the
// minutes do.
int64_t CleMinute(const plat::LocalTime& t);
int64_t CleDate(const DateMinuteEnreg& d);
// The recording folder, key and extension of a minute's path
// ("<folder>/dd-mm-yyyy/hh/dd-mm-yyyy-hh-mm.<ext>", every figure where it
// belongs, day and hour agreeing with the file's name). False for any
// other path.
bool DecoupeCheminMinute(const std::string& chemin, std::string& dossier, int64_t& cle,
                         std::string* extension = nullptr);

// What a writer owns: its folder and extension, the minute it writes or is
// about to open (courante; every later minute too, which it will open), and
// the one before while its keep policy may still delete it.
struct PossessionEcrivain {
    std::string dossier, extension;
    int64_t courante = 0;
    int64_t precedente = 0; // 0: none
    bool precedenteTenue = false;
};
// Published by the writer (from any thread); waits while the drop box makes
// the minute it is to take now (the current one), which is then whole.
void PubliePossession(const void* ecrivain, const PossessionEcrivain& p);
// Registered without any wait (a writer being made).
void EnregistrePossession(const void* ecrivain, const PossessionEcrivain& p);
// The writer owns nothing any more (its stop).
void RetirePossession(const void* ecrivain);
// The drop box takes the minute at chemin to make it: false while a writer
// owns it. Held until RendMinute.
bool PrendMinute(const std::string& chemin);
void RendMinute(const std::string& chemin);
// Called (outside the lock) whenever a writer lets a minute go, so that the
// drop box looks again; one function, set by the drop box.
void SurMinuteLiberee(std::function<void()> f);
