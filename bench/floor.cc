// The floors of the benchmark suite (bench/run.py): the least a program can
// do for the same files as a Bravik run, with one system call per step and
// nothing else, written as plain C.
//
//   bench_floor read DIR              reads each *.msg file of DIR once
//   bench_floor file FILE             reads FILE once
//   bench_floor route DIR PACKET      reads each *.msg file, appends it to PACKET
//   bench_floor route-delete DIR PACKET   the same, and deletes the file
//   bench_floor unpack DIR PACKET...  stores each packed message of the packets as
//                                     DIR/N.msg (one open, write and close each),
//                                     then deletes the packets
//
// The files are taken in the order the directory lists them. Exit status 1
// with a message on any failure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char buf[1 << 20];

void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "bench_floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

bool IsMsg(const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".msg") == 0;
}

// Reads the whole file into buf; its length.
size_t ReadAll(int fd, const char* name) {
  size_t got = 0;
  for (;;) {
    const ssize_t r = read(fd, buf + got, sizeof buf - got);
    if (r < 0) Fail("read", name);
    got += static_cast<size_t>(r);
    if (r == 0 || got == sizeof buf) return got;
  }
}

int Walk(const char* dir, int packet, bool remove) {
  DIR* d = opendir(dir);
  if (d == nullptr) Fail("opendir", dir);
  const int dfd = dirfd(d);
  long files = 0;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !IsMsg(e->d_name)) continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOATIME);
    if (fd < 0) Fail("open", e->d_name);
    const size_t len = ReadAll(fd, e->d_name);
    close(fd);
    if (packet >= 0 && write(packet, buf, len) != static_cast<ssize_t>(len)) Fail("write", "packet");
    if (remove && unlinkat(dfd, e->d_name, 0) != 0) Fail("unlink", e->d_name);
    ++files;
  }
  closedir(d);
  return files > 0 ? 0 : 1;
}

// The length of the NUL-terminated field at p (at most max bytes and the
// end of the packet), the NUL included.
size_t Field(const char* p, const char* end, size_t max) {
  size_t n = 0;
  while (p + n < end && n < max && p[n] != 0) ++n;
  return n + 1;
}

void Put(char* to, const char* from, size_t n, size_t size) {
  std::memset(to, 0, size);
  std::memcpy(to, from, n < size ? n : size - 1);
}

int Unpack(const char* dir, char** packets, int count) {
  unsigned long number = 1;
  static char msg[1 << 20];
  for (int i = 0; i < count; ++i) {
    const int fd = open(packets[i], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) Fail("open", packets[i]);
    const size_t len = static_cast<size_t>(st.st_size);
    char* packet = static_cast<char*>(std::malloc(len + 1));
    if (packet == nullptr || read(fd, packet, len) != st.st_size) Fail("read", packets[i]);
    close(fd);
    const char* p = packet + 58;  // the packet header
    const char* end = packet + len;
    while (p + 34 <= end && p[0] == 2 && p[1] == 0) {
      const char* fixed = p + 2;  // orig node, dest node, orig net, dest net, attribute, cost
      p += 14;
      // The 190-byte header: from, to, subject, date, then the numbers.
      const char* dateAt = p;
      const size_t date = Field(p, end, 20);
      const char* toAt = p + date;
      const size_t to = Field(toAt, end, 36);
      const char* fromAt = toAt + to;
      const size_t from = Field(fromAt, end, 36);
      const char* subjAt = fromAt + from;
      const size_t subj = Field(subjAt, end, 72);
      p = subjAt + subj;
      const size_t text = Field(p, end, sizeof msg - 190);
      Put(msg, fromAt, from - 1, 36);
      Put(msg + 36, toAt, to - 1, 36);
      Put(msg + 72, subjAt, subj - 1, 72);
      Put(msg + 144, dateAt, date - 1, 20);
      std::memset(msg + 164, 0, 26);
      std::memcpy(msg + 166, fixed + 2, 2);  // dest node
      std::memcpy(msg + 168, fixed, 2);      // orig node
      std::memcpy(msg + 172, fixed + 4, 2);  // orig net
      std::memcpy(msg + 174, fixed + 6, 2);  // dest net
      std::memcpy(msg + 186, fixed + 8, 2);  // attribute
      std::memcpy(msg + 190, p, text);
      p += text;
      char name[4096];
      std::snprintf(name, sizeof name, "%s/%lu.msg", dir, number++);
      const int out = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (out < 0) Fail("create", name);
      if (write(out, msg, 190 + text) != static_cast<ssize_t>(190 + text)) Fail("write", name);
      if (close(out) != 0) Fail("close", name);
    }
    std::free(packet);
    if (unlink(packets[i]) != 0) Fail("unlink", packets[i]);
  }
  return number > 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "read") == 0) return Walk(argv[2], -1, false);
  if (argc >= 3 && std::strcmp(argv[1], "file") == 0) {
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0) Fail("open", argv[2]);
    while (ReadAll(fd, argv[2]) == sizeof buf) {
    }
    return close(fd) == 0 ? 0 : 1;
  }
  if (argc >= 4 && std::strncmp(argv[1], "route", 5) == 0) {
    const int packet = open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (packet < 0) Fail("open", argv[3]);
    const int rc = Walk(argv[2], packet, std::strcmp(argv[1], "route-delete") == 0);
    if (close(packet) != 0) Fail("close", argv[3]);
    return rc;
  }
  if (argc >= 4 && std::strcmp(argv[1], "unpack") == 0) return Unpack(argv[2], argv + 3, argc - 3);
  std::fprintf(stderr, "usage: bench_floor read DIR | file FILE | route[-delete] DIR PACKET | unpack DIR PACKET...\n");
  return 2;
}
