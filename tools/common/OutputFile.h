// Where both tools' outputs land, and how, so that what the user had is never lost:
// - "-", or any name of the process's own standard output, is written there as it goes;
// - a FIFO, a device or a socket is written where it is, never replaced;
// - a new file, or an existing one that only this path names, is written under a
//   temporary name of its own beside it and renamed over it on Commit, keeping the old
//   file's mode (and owner, where the system lets us);
// - an existing file that the rename would change (a hard link, someone else's file, a
//   folder that takes no new names; on Windows every existing file, since it shows
//   neither links nor modes) is converted into a temporary first and copied into the
//   file on Commit, so that it keeps its links, mode and owner;
// - a file that the user may not write is refused before anything is converted.
// A symbolic link is followed to its target and stays a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kyn {

// The path "-" names standard input, or standard output.
inline const std::string kStdioPath = "-";

// Sets *pError to "what: " and the system's words for nErrno; false, to be returned.
bool Refuse(std::string* pError, const std::string& what, int nErrno);
// Whether an open stream is a file, which can seek, rather than a pipe or a device.
bool IsRegularFile(std::FILE* pFile);
// 64-bit positions in a file, on both systems.
bool SeekFile(std::FILE* pFile, uint64_t nOffset);
int64_t TellFile(std::FILE* pFile);
// Windows translates line ends in text mode: the standard streams carry bytes here.
void SetBinaryMode(std::FILE* pFile);

class COutputFile {
  public:
    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Every check, and the temporary created, before anything is converted. False with
    // GetError set to one line ("cannot write x.wav: Permission denied").
    bool Open(const std::string& path);
    bool Write(const void* pData, size_t nBytes);
    // After the last Write: overwrites the output's first bytes. Seekable outputs only.
    bool WriteAtStart(const void* pData, size_t nBytes);
    // Puts the output in place. When copying into the file fails halfway, the whole
    // output stays in its temporary, and the message says where.
    bool Commit();
    void Discard();

    // Whether the output can come back to its start: a file, not a pipe or an appending one.
    bool IsSeekable() const { return m_bSeekable; }
    // The process's own standard output: the tool's other words must go to standard error.
    bool IsStandardOutput() const { return m_bStdout; }
    // Empty when the output is written in place, and once committed or discarded.
    const std::string& GetTempPath() const { return m_TempPath; }
    const std::string& GetError() const { return m_Error; }

  private:
    enum class EMode { Stream, Replace, Copy };

    bool Fail(const std::string& message);
    bool OpenStream(std::FILE* pFile, bool bStdout);
    bool OpenExisting(const std::string& path, bool bShared);
    bool OpenNew(const std::string& path);
    bool CreateTemporary(const std::string& folder);
    bool CopyIntoTarget();

    std::FILE* m_pFile = nullptr;
    EMode m_eMode = EMode::Stream;
    std::string m_Path; // where the output lands: a link's target, or a FIFO's name
    std::string m_TempPath;
    std::string m_Error;
    uint64_t m_nStart = 0; // where the output begins in a file written in place
    int m_nTempSlot = -1;
    bool m_bSeekable = false;
    bool m_bStdout = false;
};

} // namespace kyn
