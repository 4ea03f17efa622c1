"""The system partitions (cstd, linux, posix) and the engine surface (holvet), with the manifest
that maps every importable symbol to its partition."""

import re

from contract import (constant, contract_file, error_domain, errors, function, library, params, record,
                      variant_record)
import templates

# Linkage symbols that are not the language name in lower case.
SYMBOLS = {
    "ArcTan": "atan", "ArcTanf": "atanf", "ArcSin": "asin", "ArcSinf": "asinf", "ArcCos": "acos",
    "ArcCosf": "acosf", "Ln": "log", "Lnf": "logf", "Absf": "fabsf", "Int": "__vorn_int_f64",
    "LocalTimeR": "localtime_r", "GmTimeR": "gmtime_r", "EpollCtl": "epoll_ctl", "EpollWait": "epoll_wait",
    "EpollCreate1": "epoll_create1", "MemFdCreate": "memfd_create", "EventFdRead": "eventfd_read",
    "EventFdWrite": "eventfd_write", "PidFdOpen": "pidfd_open", "PidFdSendSignal": "pidfd_send_signal",
    "CopyFileRange": "copy_file_range", "InotifyInit1": "inotify_init1", "InotifyAddWatch": "inotify_add_watch",
    "InotifyRmWatch": "inotify_rm_watch", "SchedGetCpu": "sched_getcpu", "SchedYield": "sched_yield",
    "SignalFdRead": "__vorn_signalfd_read", "TimerFdCreate": "timerfd_create",
    "TimerFdSetTime": "timerfd_settime", "TimerFdGetTime": "timerfd_gettime",
    "TimerFdRead": "__vorn_timerfd_read", "ErrnoLocation": "__errno_location", "ClockGetTime": "clock_gettime",
    "Open": "__vorn_task_open", "OpenAt": "__vorn_task_openat", "Socket": "__vorn_task_socket",
    "Accept": "__vorn_task_accept", "Connect": "__vorn_task_connect", "Send": "__vorn_task_send",
    "Recv": "__vorn_task_recv", "Read": "__vorn_task_read", "Write": "__vorn_task_write",
    "Close": "__vorn_task_close", "Pipe": "__vorn_task_pipe", "Dup2": "__vorn_task_dup2",
}
POSIX_SYMBOLS = {"Exit": "_exit"}

# Functions that pass C text: only the utf-8 symbol.
TEXT = set("""FPrintf SnPrintf Puts FOpen FReopen FPuts Remove Atoi Atof Strtol Strtod GetEnv StrLen StrCmp
StrnCmp StrChr StrRchr StrStr StrSpn StrCspn StrPbrk Strftime Open OpenAt MkDir Chmod Rename ExecVp Unlink RmDir
ChDir Access Link Symlink ReadLink MemFdCreate InotifyAddWatch StatX""".split())

FORMAT = {"FPrintf": ("write", 1), "SnPrintf": ("write", 2)}
VARIADIC = {"FPrintf", "SnPrintf", "Ioctl", "Open", "OpenAt"}
PARKS = {"Accept", "Connect", "Send", "Recv", "Read", "Write"}
BLOCKING = {"FSync"}
LINUX_WITHOUT_CONVENTION = {"GetTid", "GetAuxVal"}
POSIX_WITHOUT_CONVENTION = set("""ErrnoLocation Exit Htons Htonl Ntohs Ntohl IsAtty Sleep GetPid GetPpid GetUid
GetEuid GetGid GetEgid SysConf""".split())

# Partitions: file, library, header, types, constants, functions. A function row is
# "Name(parameters) result: description"; a constant row "NAME type value" (value per architecture
# as amd64/arm64), with the header that defines it when that is not the partition's.
PARTITIONS = {}


def partition(file, lib, header, functions, constants="", types=(), templates_=()):
    PARTITIONS[file] = (lib, header, functions, constants, list(types), list(templates_))


partition("cstd-ctype.json", "cstd", "ctype.h", """
IsAlnum(c i32) i32: whether a character is a letter or a digit
IsAlpha(c i32) i32: whether a character is a letter
IsCntrl(c i32) i32: whether a character is a control character
IsDigit(c i32) i32: whether a character is a decimal digit
IsGraph(c i32) i32: whether a character is printable and not a space
IsLower(c i32) i32: whether a character is a lower-case letter
IsPrint(c i32) i32: whether a character is printable
IsPunct(c i32) i32: whether a character is punctuation
IsSpace(c i32) i32: whether a character is white space
IsUpper(c i32) i32: whether a character is an upper-case letter
IsXdigit(c i32) i32: whether a character is a hexadecimal digit
ToLower(c i32) i32: the lower-case form of a character
ToUpper(c i32) i32: the upper-case form of a character
""")

partition("cstd-math.json", "cstd", "math.h", """
Absf(x f32) f32: the absolute value
ArcCos(x f64) f64: the arc cosine
ArcCosf(x f32) f32: the arc cosine
ArcSin(x f64) f64: the arc sine
ArcSinf(x f32) f32: the arc sine
ArcTan(x f64) f64: the arc tangent
ArcTanf(x f32) f32: the arc tangent
Ceil(x f64) f64: the least whole number not below x
Ceilf(x f32) f32: the least whole number not below x
Cos(x f64) f64: the cosine
Cosf(x f32) f32: the cosine
Exp(x f64) f64: e raised to x
Expf(x f32) f32: e raised to x
Fabs(x f64) f64: the absolute value
Floor(x f64) f64: the greatest whole number not above x
Floorf(x f32) f32: the greatest whole number not above x
Fmod(x f64; y f64) f64: the remainder of x divided by y
Fmodf(x f32; y f32) f32: the remainder of x divided by y
Int(x f64) f64: the whole part of x, rounded towards zero
Ln(x f64) f64: the natural logarithm
Lnf(x f32) f32: the natural logarithm
Log10(x f64) f64: the decimal logarithm
Log10f(x f32) f32: the decimal logarithm
Pow(x f64; y f64) f64: x raised to y
Powf(x f32; y f32) f32: x raised to y
Round(x f64) f64: x rounded to the nearest whole number, halves away from zero
Roundf(x f32) f32: x rounded to the nearest whole number, halves away from zero
Sin(x f64) f64: the sine
Sinf(x f32) f32: the sine
Sqrt(x f64) f64: the square root
Sqrtf(x f32) f32: the square root
Tan(x f64) f64: the tangent
Tanf(x f32) f32: the tangent
Tanh(x f64) f64: the hyperbolic tangent
Tanhf(x f32) f32: the hyperbolic tangent
Trunc(x f64) f64: x rounded towards zero
Truncf(x f32) f32: x rounded towards zero
""", templates_=templates.cstd_math_templates())

CFILE = record("CFile", "opaque i64", "the handle of an open C stream", with_layout=(8, 8, [("opaque", 0)]))

partition("cstd-stdio.json", "cstd", "stdio.h", """
Clearerr(stream *CFile) void: clears the end-of-file and error marks of a stream
FClose(stream *CFile) i32: closes a stream
Feof(stream *CFile) i32: whether a stream is at its end
Ferror(stream *CFile) i32: whether a stream has an error mark
FFlush(stream *CFile) i32: writes the buffered data of a stream
FGetc(stream *CFile) i32: reads a character from a stream
FGets(buffer *u8; size i32; stream *CFile) *u8: reads a line from a stream into a buffer
FOpen(path string; mode string) *CFile: opens a file as a stream
FPrintf(stream *CFile; format string) i32: writes formatted text to a stream
FPutc(c i32; stream *CFile) i32: writes a character to a stream
FPuts(text string; stream *CFile) i32: writes text to a stream
FRead(buffer *u8; size u64; count u64; stream *CFile) u64: reads items from a stream
FReopen(path string; mode string; stream *CFile) *CFile: opens a file on an existing stream
FSeek(stream *CFile; offset i64; whence i32) i32: moves the position of a stream
FTell(stream *CFile) i64: the position of a stream
FWrite(buffer c*u8; size u64; count u64; stream *CFile) u64: writes items to a stream
GetChar() i32: reads a character from the standard input
PutChar(c i32) i32: writes a character to the standard output
Puts(text string) i32: writes a line to the standard output
Remove(path string) i32: removes a file
Rewind(stream *CFile) void: moves a stream to its start and clears its error mark
SnPrintf(buffer *u8; size u64; format string) i32: writes formatted text into a buffer
TmpFile() *CFile: opens a temporary file that is removed when it is closed
Ungetc(c i32; stream *CFile) i32: pushes a character back onto a stream
""", """
EOF i32 -1
SEEK_SET i32 0
SEEK_CUR i32 1
SEEK_END i32 2
""", types=[CFILE])

partition("cstd-stdlib.json", "cstd", "stdlib.h", """
Abs(x i32) i32: the absolute value of an int
Atof(text string) f64: reads a float from text
Atoi(text string) i32: reads an int from text
Calloc(count u64; size u64) *u8: allocates zeroed memory for count items
Exit(status i32) -: ends the program after running its exit handlers
Free(memory *u8) -: releases allocated memory
GetEnv(name string) *u8: the value of an environment variable, or null
Labs(x i64) i64: the absolute value of a long
Malloc(size u64) *u8: allocates memory
Rand() i32: a pseudo-random number
Realloc(memory *u8; size u64) *u8: changes the size of allocated memory
Srand(seed u32) void: seeds the pseudo-random numbers
Strtod(text string; end **u8) f64: reads a float from text and reports where it stopped
Strtol(text string; end **u8; base i32) i64: reads a long from text in a base and reports where it stopped
""")

partition("cstd-string.json", "cstd", "string.h", """
MemCmp(a c*u8; b c*u8; count u64) i32: compares two buffers
MemCpy(target *u8; source c*u8; count u64) *u8: copies bytes between buffers that do not overlap
MemMove(target *u8; source c*u8; count u64) *u8: copies bytes between buffers that may overlap
MemSet(target *u8; c i32; count u64) *u8: fills a buffer with a byte
StrChr(s string; c i32) *u8: the first occurrence of a character in a text
StrCmp(a string; b string) i32: compares two texts
StrCspn(s string; reject string) u64: the length of the leading run without the rejected characters
StrLen(s string) u64: the length of a text in bytes
StrnCmp(a string; b string; count u64) i32: compares the leading bytes of two texts
StrPbrk(s string; accept string) *u8: the first occurrence of any accepted character
StrRchr(s string; c i32) *u8: the last occurrence of a character in a text
StrSpn(s string; accept string) u64: the length of the leading run of accepted characters
StrStr(haystack string; needle string) *u8: the first occurrence of a text in another
""")

TM = record("Tm", """Sec i32; Min i32; Hour i32; MonthDay i32; Month i32; Year i32; WeekDay i32; YearDay i32;
IsDst i32; GmtOff i64; Zone *u8""", "a broken-down calendar time", with_layout=(56, 8, [
    ("Sec", 0), ("Min", 4), ("Hour", 8), ("MonthDay", 12), ("Month", 16), ("Year", 20), ("WeekDay", 24),
    ("YearDay", 28), ("IsDst", 32), ("GmtOff", 40), ("Zone", 48)]))

partition("cstd-time.json", "cstd", "time.h", """
Clock() i64: the processor time used by the program
DiffTime(end i64; start i64) f64: the seconds between two times
GmTimeR(time c*i64; result *Tm) *Tm: a time as broken-down UTC
LocalTimeR(time c*i64; result *Tm) *Tm: a time as broken-down local time
MkTime(tm *Tm) i64: the time of a broken-down local time
Strftime(buffer *u8; size u64; format string; tm c*Tm) u64: formats a broken-down time into a buffer
Time(result *i64) i64: the current calendar time in seconds
""", types=[TM])

partition("linux-device.json", "linux", "sys/mman.h", """
Ioctl(fd i32; request u64) i32: controls a device; sys/ioctl.h
Mmap(address *u8; length u64; protection i32; flags i32; fd i32; offset i64) *u8: maps memory or a file
Munmap(address *u8; length u64) i32: unmaps memory
""", """
FIONREAD u64 21531 sys/ioctl.h
TIOCGWINSZ u64 21523 sys/ioctl.h
MAP_SHARED i32 1
MAP_PRIVATE i32 2
MAP_FIXED i32 16
MAP_ANONYMOUS i32 32
PROT_NONE i32 0
PROT_READ i32 1
PROT_WRITE i32 2
PROT_EXEC i32 4
""")

EPOLL_EVENT = variant_record("EpollEvent", {
    "amd64": (True, "Events u32; Data u64", (12, 1, [("Events", 0), ("Data", 4)])),
    "arm64": (False, "Events u32; Data u64", (16, 8, [("Events", 0), ("Data", 8)])),
}, "an event of an epoll instance with its user data")

partition("linux-epoll.json", "linux", "sys/epoll.h", """
EpollCtl(epfd i32; op i32; fd i32; event *EpollEvent) i32: adds, changes or removes a watched descriptor
EpollWait(epfd i32; events *EpollEvent; maxEvents i32; timeout i32) i32: waits for events
""", """
EPOLL_CTL_ADD i32 1
EPOLL_CTL_DEL i32 2
EPOLL_CTL_MOD i32 3
EPOLLIN u32 1
EPOLLOUT u32 4
EPOLLERR u32 8
EPOLLHUP u32 16
""", types=[EPOLL_EVENT])

partition("linux-fd.json", "linux", "sys/eventfd.h", """
EpollCreate1(flags i32) i32: creates an epoll instance; sys/epoll.h
EventFd(initial u32; flags i32) i32: creates an event counter descriptor
EventFdRead(fd i32; result *u64) i32: reads and resets an event counter
EventFdWrite(fd i32; add u64) i32: adds to an event counter
MemFdCreate(name string; flags u32) i32: creates an anonymous memory file; sys/mman.h
PidFdOpen(pid i32; flags u32) i32: opens a descriptor that refers to a process; sys/pidfd.h
PidFdSendSignal(pidfd i32; signal i32; info *u8; flags u32) i32: sends a signal to a process by descriptor; sys/pidfd.h
""", """
EFD_SEMAPHORE i32 1
EFD_NONBLOCK i32 2048
EFD_CLOEXEC i32 524288
EPOLL_CLOEXEC i32 524288 sys/epoll.h
MFD_CLOEXEC u32 1 sys/mman.h
MFD_ALLOW_SEALING u32 2 sys/mman.h
MFD_HUGETLB u32 4 sys/mman.h
PIDFD_NONBLOCK u32 2048 sys/pidfd.h
""")

partition("linux-file.json", "linux", "fcntl.h", """
CopyFileRange(fdIn i32; offsetIn *i64; fdOut i32; offsetOut *i64; length u64; flags u32) i64: copies bytes between files in the kernel; unistd.h
Fallocate(fd i32; mode i32; offset i64; length i64) i32: allocates or frees space of a file
Flock(fd i32; operation i32) i32: locks or unlocks a whole file; sys/file.h
SendFile(outFd i32; inFd i32; offset *i64; count u64) i64: copies bytes from a file to a descriptor in the kernel; sys/sendfile.h
SyncFs(fd i32) i32: writes the buffered data of the file system of a file; unistd.h
""", """
LOCK_SH i32 1 sys/file.h
LOCK_EX i32 2 sys/file.h
LOCK_NB i32 4 sys/file.h
LOCK_UN i32 8 sys/file.h
""")

partition("linux-inotify.json", "linux", "sys/inotify.h", """
InotifyInit1(flags i32) i32: creates an inotify instance
InotifyAddWatch(fd i32; path string; mask u32) i32: watches a path for events
InotifyRmWatch(fd i32; wd i32) i32: stops watching a path
""", """
IN_ACCESS u32 1
IN_MODIFY u32 2
IN_ATTRIB u32 4
IN_CLOSE_WRITE u32 8
IN_CLOSE_NOWRITE u32 16
IN_CLOSE u32 24
IN_OPEN u32 32
IN_MOVED_FROM u32 64
IN_MOVED_TO u32 128
IN_MOVE u32 192
IN_CREATE u32 256
IN_DELETE u32 512
IN_DELETE_SELF u32 1024
IN_MOVE_SELF u32 2048
IN_ALL_EVENTS u32 4095
IN_UNMOUNT u32 8192
IN_Q_OVERFLOW u32 16384
IN_IGNORED u32 32768
IN_ONLYDIR u32 16777216
IN_DONT_FOLLOW u32 33554432
IN_EXCL_UNLINK u32 67108864
IN_MASK_CREATE u32 268435456
IN_MASK_ADD u32 536870912
IN_ISDIR u32 1073741824
IN_ONESHOT u32 2147483648
IN_NONBLOCK i32 2048
IN_CLOEXEC i32 524288
""")

partition("linux-random.json", "linux", "sys/random.h", """
GetRandom(buffer *u8; length u64; flags u32) i64: fills a buffer with random bytes
""", """
GRND_NONBLOCK u32 1
GRND_RANDOM u32 2
GRND_INSECURE u32 4
""")

partition("linux-sched.json", "linux", "sched.h", """
GetTid() i32: the thread id of the calling thread; unistd.h
SchedGetCpu() i32: the processor the calling thread runs on
SchedYield() i32: lets other threads run
""")

SIGSET = record("SigSet", "; ".join("Word%d u64" % i for i in range(16)), "a set of signals",
                with_layout=(128, 8, [("Word%d" % i, 8 * i) for i in range(16)]))
SIGINFO_FIELDS = [("Signo", "u32", 0), ("Errno", "i32", 4), ("Code", "i32", 8), ("Pid", "u32", 12),
                  ("Uid", "u32", 16), ("Fd", "i32", 20), ("Tid", "u32", 24), ("Band", "u32", 28),
                  ("Overrun", "u32", 32), ("Trapno", "u32", 36), ("Status", "i32", 40), ("Int", "i32", 44),
                  ("Ptr", "u64", 48), ("Utime", "u64", 56), ("Stime", "u64", 64), ("Addr", "u64", 72),
                  ("AddrLsb", "u16", 80), ("Pad0", "u16", 82), ("Syscall", "i32", 84), ("CallAddr", "u64", 88),
                  ("Arch", "u32", 96), ("Pad1", "u32", 100), ("Pad2", "u64", 104), ("Pad3", "u64", 112),
                  ("Pad4", "u64", 120)]
SIGNALFD_INFO = record("SignalFdInfo", "; ".join("%s %s" % (n, t) for n, t, _ in SIGINFO_FIELDS),
                       "the record a signal descriptor reads for one signal",
                       with_layout=(128, 8, [(n, o) for n, _, o in SIGINFO_FIELDS]))

partition("linux-signalfd.json", "linux", "sys/signalfd.h", """
SigAddSet(set *SigSet; signal i32) i32: adds a signal to a set; signal.h
SigEmptySet(set *SigSet) i32: empties a set of signals; signal.h
SigProcMask(how i32; set c*SigSet; old *SigSet) i32: changes the blocked signals; signal.h
SignalFd(fd i32; mask c*SigSet; flags i32) i32: creates or changes a descriptor that reads signals
SignalFdRead(fd i32; info *SignalFdInfo) i64: reads one signal from a signal descriptor
""", """
SIG_BLOCK i32 0 signal.h
SIG_UNBLOCK i32 1 signal.h
SIG_SETMASK i32 2 signal.h
SFD_NONBLOCK i32 2048
SFD_CLOEXEC i32 524288
""", types=[SIGSET, SIGNALFD_INFO])

STATX_FIELDS = [("Mask", "u32", 0), ("BlockSize", "u32", 4), ("Attributes", "u64", 8), ("Nlink", "u32", 16),
                ("Uid", "u32", 20), ("Gid", "u32", 24), ("Mode", "u16", 28), ("Spare0", "u16", 30),
                ("Ino", "u64", 32), ("Size", "u64", 40), ("Blocks", "u64", 48), ("AttributesMask", "u64", 56)]
offset = 64
for stamp in ("Atime", "Btime", "Ctime", "Mtime"):
    STATX_FIELDS += [(stamp + "Sec", "i64", offset), (stamp + "Nsec", "u32", offset + 8),
                     (stamp + "Reserved", "i32", offset + 12)]
    offset += 16
STATX_FIELDS += [("RdevMajor", "u32", 128), ("RdevMinor", "u32", 132), ("DevMajor", "u32", 136),
                 ("DevMinor", "u32", 140), ("MntId", "u64", 144), ("DioMemAlign", "u32", 152),
                 ("DioOffsetAlign", "u32", 156)]
STATX_FIELDS += [("Spare%d" % (i + 1), "u64", 160 + 8 * i) for i in range(12)]
STATX_BUF = record("StatxBuf", "; ".join("%s %s" % (n, t) for n, t, _ in STATX_FIELDS),
                   "the status of a file", with_layout=(256, 8, [(n, o) for n, _, o in STATX_FIELDS]))

partition("linux-stat.json", "linux", "sys/stat.h", """
StatX(dirfd i32; path string; flags i32; mask u32; result *StatxBuf) i32: the status of a file
""", """
AT_EMPTY_PATH i32 4096 fcntl.h
S_IFMT u32 61440
S_IFDIR u32 16384
S_IFREG u32 32768
STATX_TYPE u32 1
STATX_MODE u32 2
STATX_NLINK u32 4
STATX_UID u32 8
STATX_GID u32 16
STATX_ATIME u32 32
STATX_MTIME u32 64
STATX_CTIME u32 128
STATX_INO u32 256
STATX_SIZE u32 512
STATX_BLOCKS u32 1024
STATX_BASIC_STATS u32 2047
STATX_BTIME u32 2048
STATX_MNT_ID u32 4096
""", types=[STATX_BUF])

partition("linux-sys.json", "linux", "sys/auxv.h", """
GetAuxVal(type u64) u64: a value of the auxiliary vector
Personality(persona u64) i32: sets the execution domain of the process; sys/personality.h
Uname(result *u8) i32: fills a buffer with the names of the system; sys/utsname.h
""", """
AT_PAGESZ u64 6
AT_UID u64 11
AT_EUID u64 12
AT_GID u64 13
AT_EGID u64 14
AT_HWCAP u64 16
AT_CLKTCK u64 17
AT_SECURE u64 23
AT_HWCAP2 u64 26
PER_LINUX u64 0 sys/personality.h
ADDR_NO_RANDOMIZE u64 262144 sys/personality.h
""")

TIMER_SPEC = record("TimerSpec", "IntervalSec i64; IntervalNsec i64; ValueSec i64; ValueNsec i64",
                    "the interval and first expiry of a timer",
                    with_layout=(32, 8, [("IntervalSec", 0), ("IntervalNsec", 8), ("ValueSec", 16),
                                         ("ValueNsec", 24)]))

partition("linux-timerfd.json", "linux", "sys/timerfd.h", """
TimerFdCreate(clock i32; flags i32) i32: creates a timer descriptor
TimerFdSetTime(fd i32; flags i32; next c*TimerSpec; old *TimerSpec) i32: arms or disarms a timer descriptor
TimerFdGetTime(fd i32; current *TimerSpec) i32: the setting of a timer descriptor
TimerFdRead(fd i32; expirations *u64) i64: reads the number of expirations of a timer descriptor
""", """
TFD_TIMER_ABSTIME i32 1
TFD_NONBLOCK i32 2048
TFD_CLOEXEC i32 524288
""", types=[TIMER_SPEC])

OS_ERROR = error_domain("OsError", """Unknown Eperm Enoent Esrch Eintr Eio Enxio Ebadf Eagain Enomem Eacces Efault
Ebusy Eexist Exdev Enodev Enotdir Eisdir Einval Emfile Enospc Erofs Epipe Erange Enametoolong Enosys Enotempty Eloop
Econnreset Econnrefused Econnaborted Eaddrinuse Enetunreach Etimedout Einprogress Ecanceled""".split(),
                        "the failures of operating system calls")

partition("posix-errno.json", "posix", "errno.h", """
ErrnoLocation() *i32: the address of the thread's errno cell
""", types=[OS_ERROR])

partition("posix-fcntl.json", "posix", "fcntl.h", """
Open(path string; flags i32) i32: opens a file
OpenAt(dirfd i32; path string; flags i32) i32: opens a file relative to a directory
""", """
AT_FDCWD i32 -100
O_RDONLY i32 0
O_WRONLY i32 1
O_RDWR i32 2
O_CREAT i32 64
O_EXCL i32 128
O_TRUNC i32 512
O_APPEND i32 1024
O_NONBLOCK i32 2048
O_DIRECT i32 16384/65536
O_DIRECTORY i32 65536/16384
O_NOFOLLOW i32 131072/32768
O_CLOEXEC i32 524288
S_IRWXU u32 448 sys/stat.h
S_IRUSR u32 256 sys/stat.h
S_IWUSR u32 128 sys/stat.h
S_IXUSR u32 64 sys/stat.h
S_IRWXG u32 56 sys/stat.h
S_IRGRP u32 32 sys/stat.h
S_IWGRP u32 16 sys/stat.h
S_IXGRP u32 8 sys/stat.h
S_IRWXO u32 7 sys/stat.h
S_IROTH u32 4 sys/stat.h
S_IWOTH u32 2 sys/stat.h
S_IXOTH u32 1 sys/stat.h
""")

partition("posix-fs.json", "posix", "sys/stat.h", """
Chmod(path string; mode u32) i32: changes the permissions of a file
MkDir(path string; mode u32) i32: creates a directory
Rename(source string; target string) i32: renames a file; stdio.h
""")

partition("posix-process.json", "posix", "unistd.h", """
ExecVp(file string; arguments []string) i32: replaces the process with a program found on the search path
Exit(status i32) -: ends the process at once
Fork() i32: creates a child process
Waitpid(pid i32; status *i32; options i32) i32: waits for a child process to change state; sys/wait.h
""", """
WNOHANG i32 1 sys/wait.h
WUNTRACED i32 2 sys/wait.h
WCONTINUED i32 8 sys/wait.h
""")

partition("posix-signal.json", "posix", "signal.h", """
Kill(pid i32; signal i32) i32: sends a signal to a process
""", """
SIGHUP i32 1
SIGINT i32 2
SIGQUIT i32 3
SIGABRT i32 6
SIGKILL i32 9
SIGUSR1 i32 10
SIGUSR2 i32 12
SIGALRM i32 14
SIGTERM i32 15
""")

SOCKADDR_IN = record("SockAddrIn", "Family u16; Port u16; Addr u32; Zero0 u32; Zero1 u32",
                     "an IPv4 socket address, port and address in network byte order",
                     with_layout=(16, 4, [("Family", 0), ("Port", 2), ("Addr", 4), ("Zero0", 8), ("Zero1", 12)]))

partition("posix-socket.json", "posix", "sys/socket.h", """
Accept(fd i32; address *SockAddrIn; length *u32) i32: takes the next connection of a listening socket
Bind(fd i32; address c*SockAddrIn; length u32) i32: gives a socket an address
Connect(fd i32; address c*SockAddrIn; length u32) i32: connects a socket to an address
GetSockName(fd i32; address *SockAddrIn; length *u32) i32: the address of a socket
Htonl(x u32) u32: a 32-bit value in network byte order; arpa/inet.h
Htons(x u16) u16: a 16-bit value in network byte order; arpa/inet.h
Listen(fd i32; backlog i32) i32: lets a socket accept connections
Ntohl(x u32) u32: a 32-bit value in host byte order; arpa/inet.h
Ntohs(x u16) u16: a 16-bit value in host byte order; arpa/inet.h
Recv(fd i32; buffer *u8; length u64; flags i32) i64: receives bytes from a socket
Send(fd i32; buffer c*u8; length u64; flags i32) i64: sends bytes on a socket
SetSockOpt(fd i32; level i32; option i32; optionValue c*i32; length u32) i32: sets an option of a socket
Shutdown(fd i32; how i32) i32: ends one or both directions of a connection
Socket(domain i32; type i32; protocol i32) i32: creates a socket
""", """
AF_INET i32 2
SOCK_STREAM i32 1
SOCK_DGRAM i32 2
SOL_SOCKET i32 1
SO_REUSEADDR i32 2
SHUT_RD i32 0
SHUT_WR i32 1
SHUT_RDWR i32 2
INADDR_ANY u32 0 netinet/in.h
INADDR_LOOPBACK u32 2130706433 netinet/in.h
""", types=[SOCKADDR_IN])

TIMESPEC = record("Timespec", "Sec i64; Nsec i64", "a time in seconds and nanoseconds",
                  with_layout=(16, 8, [("Sec", 0), ("Nsec", 8)]))

partition("posix-time.json", "posix", "time.h", """
ClockGetTime(clock i32; result *Timespec) i32: the time of a clock
NanoSleep(duration c*Timespec; remaining *Timespec) i32: sleeps for a duration
""", """
CLOCK_REALTIME i32 0
CLOCK_MONOTONIC i32 1
""", types=[TIMESPEC])

partition("posix-unistd.json", "posix", "unistd.h", """
Access(path string; mode i32) i32: checks the permissions of the process on a file
ChDir(path string) i32: changes the working directory
Close(fd i32) i32: closes a descriptor
Dup(fd i32) i32: duplicates a descriptor
Dup2(fd i32; target i32) i32: duplicates a descriptor onto a given number
FSync(fd i32) i32: writes the buffered data of a file to its device
FTruncate(fd i32; length i64) i32: sets the size of a file
GetCwd(buffer *u8; size u64) *u8: writes the working directory into a buffer
GetEgid() u32: the effective group id of the process
GetEuid() u32: the effective user id of the process
GetGid() u32: the real group id of the process
GetPid() i32: the process id
GetPpid() i32: the process id of the parent
GetUid() u32: the real user id of the process
IsAtty(fd i32) i32: whether a descriptor refers to a terminal
Link(source string; target string) i32: creates a hard link
Lseek(fd i32; offset i64; whence i32) i64: moves the position of a descriptor
Pipe(fds *i32) i32: creates a pipe and writes its two descriptors
PRead(fd i32; buffer *u8; count u64; offset i64) i64: reads bytes at an offset
PWrite(fd i32; buffer c*u8; count u64; offset i64) i64: writes bytes at an offset
Read(fd i32; buffer *u8; count u64) i64: reads bytes from a descriptor
ReadLink(path string; buffer *u8; size u64) i64: reads the target of a symbolic link into a buffer
RmDir(path string) i32: removes an empty directory
Sleep(seconds u32) u32: sleeps for a number of seconds
Symlink(target string; path string) i32: creates a symbolic link
SysConf(name i32) i64: a configuration value of the system
Unlink(path string) i32: removes a name of a file
Usleep(microseconds u32) i32: sleeps for a number of microseconds
Write(fd i32; buffer c*u8; count u64) i64: writes bytes to a descriptor
""", """
STDIN_FILENO i32 0
STDOUT_FILENO i32 1
STDERR_FILENO i32 2
F_OK i32 0
X_OK i32 1
W_OK i32 2
R_OK i32 4
SEEK_SET i32 0
SEEK_CUR i32 1
SEEK_END i32 2
SC_CLK_TCK i32 2
SC_OPEN_MAX i32 4
SC_PAGESIZE i32 30
SC_NPROCESSORS_ONLN i32 84
""")

# The engine surface. Handles are u64; a function that makes a handle answers it through `out`.
HOLVET = """
ContextNew(out *u64): makes an engine context
ContextFree(context u64) void: releases an engine context and everything made in it
LastErrorInto(context u64; buffer *u8; size u64): writes the text of the last failure into a buffer
Validate(context u64; unit u64): checks a unit against the rules of the intermediate language
FindingInto(context u64; index i32; buffer *u8; size u64): writes the text of one finding of the last check into a buffer
Build(context u64; unit u64; output string; externalNames []string; count i32): builds a unit into an output file
Runtime(context u64; output string): writes the engine's runtime unit to a file
RegistryNew(context u64; out *u64): makes a type registry
UnitNew(context u64; registry u64; out *u64): makes an empty unit
UnitDump(context u64; unit u64; path string): writes the listing of a unit to a file
TypeBuiltin(context u64; registry u64; name string; out *u64): a built-in type by name
TypePointer(context u64; registry u64; target u64; out *u64): the pointer type to a type
TypeCArrayOf(context u64; registry u64; element u64; length i64; out *u64): a C array type of a length
TypeCFunction(context u64; registry u64; result u64; parameters *u64; count i32; out *u64): a C function type
TypeCVariadicImport(context u64; registry u64; result u64; parameters *u64; count i32; out *u64): the type of an imported variadic C function
TypeEntrypoint(context u64; registry u64; out *u64): the type of a program's entry point
TypeProcedure(context u64; registry u64; parameters *u64; count i32; out *u64): a procedure type
AddrLiteralI32(context u64; unit u64; literal i32; out *u64): an address that holds a 32-bit literal
AddrLiteralI64(context u64; unit u64; literal i64; out *u64): an address that holds a 64-bit literal
AddrTemporary(context u64; unit u64; name string; type u64; out *u64): an address of a temporary
AddrTemporaryModified(context u64; unit u64; name string; type u64; modifier i32; out *u64): an address of a temporary with a modifier
AddrText(context u64; unit u64; text string; out *u64): an address that holds a text literal
AddrVariable(context u64; unit u64; name string; type u64; out *u64): an address of a variable
Instruction(context u64; unit u64; operation string; first u64; second u64; result u64): appends an instruction
InstructionGuarded(context u64; unit u64; operation string; first u64; second u64; result u64; line i32): appends an instruction with a runtime check at a source line
SymbolFunction(context u64; unit u64; name string; type u64; out *u64): declares a function
SymbolProcedure(context u64; unit u64; name string; type u64; out *u64): declares a procedure
SymbolVariable(context u64; unit u64; name string; type u64; out *u64): declares a local variable
SymbolUnitVariable(context u64; unit u64; name string; type u64; out *u64): declares a variable of the unit
SymbolParameter(context u64; unit u64; function u64; name string; type u64; out *u64): declares a parameter of a function
SymbolSignature(context u64; unit u64; function u64; names []string; count i32): names the parameters of a function
SymbolSetDefinition(context u64; unit u64; symbol u64; label string): gives a symbol its definition label
UnitAppendLiteral(context u64; unit u64; address u64): adds a literal address to a unit
UnitAppendTemporary(context u64; unit u64; address u64): adds a temporary address to a unit
UnitAppendVariable(context u64; unit u64; symbol u64): adds a variable to a unit
UnitDataNew(context u64; unit u64; name string; size i64; out *u64): adds a data table to a unit
UnitDataRelocation(context u64; unit u64; data u64; offset i64; target string): adds a relocation to a data table
VariadicBundleNew(context u64; unit u64; name string; out *u64): makes a bundle of variadic arguments
VariadicBundleAdd(context u64; unit u64; bundle u64; name string; type u64): adds an argument to a variadic bundle
"""
HOLVET_UTF8_ONLY = set("""TypeBuiltin UnitDump AddrText AddrTemporary AddrTemporaryModified AddrVariable
Instruction InstructionGuarded SymbolFunction SymbolProcedure SymbolVariable SymbolUnitVariable UnitDataNew
UnitDataRelocation SymbolSignature SymbolParameter VariadicBundleNew VariadicBundleAdd SymbolSetDefinition Build
Runtime""".split())
HOLVET_PREFIX = {"ContextNew", "ContextFree", "LastErrorInto", "Validate", "FindingInto", "Build", "Runtime"}

ROW = re.compile(r"(\w+)\(([^)]*)\)\s*([^:]*):\s*(.*)")


def parse_row(line):
    m = ROW.fullmatch(line.strip())
    if not m:
        raise ValueError("bad row %r" % line)
    name, ps, result, description = m.groups()
    header = ""
    if "; " in description and description.rsplit("; ", 1)[1].endswith(".h"):
        description, header = description.rsplit("; ", 1)
    result = result.strip()
    if result == "-":
        result = ""
    return name, ps.strip(), result, description, header


def constants_of(text, description_of):
    out = []
    for line in text.strip().splitlines():
        if not line.strip():
            continue
        name, spelling, value, *header = line.split()
        description = description_of(name, header[0] if header else None)
        if "/" in value:
            amd64, arm64 = value.split("/")
            out.append(constant(name, spelling, values={"amd64": int(amd64), "arm64": int(arm64)},
                                description=description))
        else:
            out.append(constant(name, spelling, value=int(value), description=description))
    return out


def symbol_of(lib, name):
    if lib == "posix" and name in POSIX_SYMBOLS:
        return POSIX_SYMBOLS[name]
    return SYMBOLS.get(name, name.lower())


def system_partition(file):
    lib, header, functions, consts, types, tmpl = PARTITIONS[file]
    fns = []
    for line in functions.strip().splitlines():
        name, ps, result, description, own_header = parse_row(line)
        symbol = symbol_of(lib, name)
        fmt, index = FORMAT.get(name, ("none", 0))
        e = None
        if lib == "linux" and name not in LINUX_WITHOUT_CONVENTION:
            e = errors("sentinel:-1" if name == "Mmap" else "negative_errno", "posix.OsError")
        elif lib == "posix" and name not in POSIX_WITHOUT_CONVENTION:
            e = errors("null_errno" if name == "GetCwd" else "negative_errno")
        fns.append(function(name, symbol, "" if name in TEXT else symbol, params(ps), result, description,
                            variadic=name in VARIADIC, format_string=fmt, format_index=index,
                            parks=name in PARKS, errors=e, blocking=name in BLOCKING,
                            interface_file=own_header or header))
    macro = lambda n: "_" + n if n.startswith("SC_") else n
    cs = constants_of(consts, lambda n, h: "the value of %s in %s" % (macro(n), h or header))
    flags = ["-lm"] if file == "cstd-math.json" else []
    entry = library(lib, "c", "system", True, types=types, constants=cs, functions=fns, templates=tmpl,
                    flags=flags)
    return contract_file("the %s partition of the %s system contracts" % (file[:-5], lib), [entry])


def holvet_words(name):
    return "_".join(w.lower() for w in re.findall(r"[A-Z][a-z0-9]*", name))


def engine_surface():
    fns = []
    for line in HOLVET.strip().splitlines():
        m = re.fullmatch(r"(\w+)\(([^)]*)\)\s*(\w*):\s*(.*)", line.strip())
        name, ps, result, description = m.groups()
        symbol = ("holvet_" if name in HOLVET_PREFIX else "quarvel_") + holvet_words(name)
        fns.append(function(name, symbol, "" if name in HOLVET_UTF8_ONLY else symbol, params(ps),
                            result or "i32", description, interface_file="vorn_holvet.h"))
    entry = library("holvet", "c", "external", False, functions=fns)
    return contract_file("the C surface of the compiler's back-end engine, with which programs build units of "
                         "the intermediate language and drive the engine's build and runtime steps", [entry])


NAMESPACES = [("cstd", ""), ("linux", "posix-errno.json"), ("posix", "posix-errno.json"), ("holvet", "")]


def all_partitions():
    out = {f: system_partition(f) for f in sorted(PARTITIONS)}
    out["holvet-engine.json"] = engine_surface()
    return out


def manifest(partitions):
    namespaces = []
    for ns, domain_file in NAMESPACES:
        symbols = {}
        for file in sorted(partitions):
            for lib in partitions[file]["libraries"]:
                if lib["name"] != ns:
                    continue
                c = lib["contract"]
                names = [f["language_name"] for f in c.get("functions", [])]
                names += [t["name"] for t in c.get("types", [])]
                names += [k["name"] for k in c.get("constants", [])]
                names += [t["name"] for t in c.get("generic_templates", [])]
                for n in names:
                    if n in symbols and symbols[n] != file:
                        raise ValueError("symbol %s of %s in %s and %s" % (n, ns, symbols[n], file))
                    symbols[n] = file
        entry = {"name": ns, "symbols": dict(sorted(symbols.items()))}
        if domain_file:
            entry["error_domain_file"] = domain_file
        namespaces.append(entry)
    return {"description": "a symbol manifest for the partitioned system library contracts, in which each "
                           "namespace maps every importable symbol to the partition file that defines it, so "
                           "that the compiler loads and parses only the files that the compiled units import",
            "namespaces": namespaces}
