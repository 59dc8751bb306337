// The OS/2 services the utility calls, by their own names and with their own
// parameters. The logic above includes only this header and runtime.h; how
// each call takes effect on the host lives behind them in this folder.
#pragma once

#include <cstdint>

using ULONG = std::uint32_t;
using PULONG = ULONG*;
using BOOL = ULONG;
using APIRET = ULONG;
using PSZ = char*;
using PCSZ = const char*;
using PVOID = void*;
using HFILE = ULONG;
using PHFILE = HFILE*;
using HDIR = ULONG;
using PHDIR = HDIR*;
using HWND = ULONG;
using HOBJECT = ULONG;

struct EAOP2;
using PEAOP2 = EAOP2*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Return codes.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_NO_MORE_FILES = 18;
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_OPEN_FAILED = 110;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// File attributes, as DosFindFirst filters and reports them.
constexpr ULONG FILE_NORMAL = 0x0000;
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;
constexpr ULONG MUST_HAVE_DIRECTORY = 0x1000;

// DosOpen open flags and open mode.
constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;
constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;

// DosFindFirst.
constexpr HDIR HDIR_SYSTEM = 1;
constexpr HDIR HDIR_CREATE = static_cast<HDIR>(-1);
constexpr ULONG FIL_STANDARD = 1;
constexpr ULONG CCHMAXPATH = 260;
constexpr ULONG CCHMAXPATHCOMP = 256;

struct FDATE {
  std::uint16_t value;
};
struct FTIME {
  std::uint16_t value;
};

#pragma pack(push, 1)
struct FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  std::uint8_t cchName;
  char achName[CCHMAXPATHCOMP];
};
#pragma pack(pop)

// Presentation Manager.
constexpr HWND HWND_DESKTOP = 1;
constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_ERROR = 0xffff;

// Workplace Shell.
constexpr ULONG CO_FAILIFEXISTS = 0;
constexpr ULONG CO_REPLACEIFEXISTS = 1;
constexpr ULONG CO_UPDATEIFEXISTS = 2;

APIRET DosOpen(PCSZ fileName, PHFILE file, PULONG action, ULONG size,
               ULONG attribute, ULONG openFlags, ULONG openMode, PEAOP2 eas);
APIRET DosClose(HFILE file);
APIRET DosDelete(PCSZ fileName);

APIRET DosFindFirst(PCSZ fileSpec, PHDIR dir, ULONG attribute, PVOID result,
                    ULONG resultLength, PULONG count, ULONG infoLevel);
APIRET DosFindNext(HDIR dir, PVOID result, ULONG resultLength, PULONG count);
APIRET DosFindClose(HDIR dir);

ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption,
                    ULONG windowId, ULONG style);

HOBJECT WinCreateObject(PCSZ className, PCSZ title, PCSZ setup, PCSZ location,
                        ULONG flags);
BOOL WinDestroyObject(HOBJECT object);
