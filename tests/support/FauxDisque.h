#pragma once
// A disk that misbehaves on demand, in front of the machine's file system:
// files are real (tests read them as usual), but writes can be refused with
// ENOSPC past a byte budget, fail with EIO, or stall until released to play
// a slow disk; reads can fail past a position; opens can fail as when the
// process has no descriptor left. Installs itself (plat::SetFileSystem)
// while alive.
#include "platform/File.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class FauxDisque final : public plat::FileSystem {
public:
    FauxDisque();
    ~FauxDisque() override;

    // Bytes that may still be written, every file together; past them a
    // write stores what fits and fails with ENOSPC. Negative: no limit.
    void FixeBudget(int64_t octets);
    // Writes, truncations and syncs fail with EIO while on.
    void PanneES(bool active);
    // Truncations alone fail with EIO while on (a part written cannot be
    // cut back).
    void PanneTroncature(bool active);
    // Syncs of a file alone fail with EIO while on (its blocks were all
    // written, the disk would not say they are kept).
    void PanneSync(bool active);
    // Reads of every file stop at this position: a read that starts there
    // or after fails with EIO. Negative: no limit.
    void PanneLecture(int64_t position);
    // Opens of a path that ends with one of these fail with EMFILE, as when
    // every descriptor of the process is taken ("" ends every path). An
    // empty list: every open goes through again.
    void RefuseOuvertures(std::vector<std::string> fins);
    // The largest read asked for so far, in bytes: a block (ReadAt) or a
    // whole file (ReadWhole).
    int64_t PlusGrandeLecture() const;
    // Opens asked for so far, refused ones too, of the paths that end with fin.
    int64_t Ouvertures(const std::string& fin) const;
    // Writes wait while stalled; Libere() lets them go on. Only the writes
    // to a file whose path ends with one of fins wait ("" ends every path).
    void Bloque(std::vector<std::string> fins = {""});
    void Libere();
    // Waits up to ms until at least one write is stalled; true when one is.
    bool AttendEcritureBloquee(int64_t ms);
    // Free and total blocks answered for every volume from now on, in
    // place of the machine's figures (a full disk without filling one).
    void FixeEspace(uint64_t libres, uint64_t total);
    // Writes refused so far (ENOSPC or EIO).
    int64_t EcrituresRefusees() const;
    // Looks at a volume's free space so far.
    int64_t EspacesLus() const;

    std::unique_ptr<plat::File> Open(const std::string& path, plat::OpenMode mode,
                                     mode_t permissions = 0644) override;
    std::optional<std::string> ReadWhole(const std::string& path) override;
    bool SyncFolder(const std::string& path) override;
    bool MakeTree(const std::string& path, mode_t permissions = 0755) override;
    std::optional<plat::VolumeSpace> Space(const std::string& path) override;
    std::optional<dev_t> Volume(const std::string& path) override;
    bool RemoveFile(const std::string& path) override;
    bool MoveNoReplace(const std::string& from, const std::string& to) override;

    // Shared with the files it opened, which may outlive it.
    struct Etat {
        std::mutex m;
        std::condition_variable cv;
        int64_t budget = -1;
        int64_t finLecture = -1;
        bool panne = false, bloque = false, panneTroncature = false, panneSync = false;
        std::vector<std::string> finsBloquees;
        int bloquees = 0;
        int64_t refusees = 0;
        int64_t espacesLus = 0;
        std::vector<std::string> ouverturesRefusees;
        int64_t plusGrandeLecture = 0;
        std::optional<plat::VolumeSpace> espace;
        std::map<std::string, int64_t> ouvertures; // per path
    };

private:
    std::shared_ptr<Etat> etat_;
    plat::SystemFileSystem machine_;
};

} // namespace testsupport
