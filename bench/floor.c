// SPDX-License-Identifier: BSD-2-Clause
/* The least work a lister can do, as a yardstick for the benchmark.
 *
 *   floor zip FILE   maps FILE, walks its ZIP local headers and formats one
 *                    line per entry (sizes, method, date-time, CRC, name)
 *                    into a 64 KiB buffer written whenever it fills.
 *   floor heads DIR  opens each file of DIR, reads its first 25,600 bytes
 *                    and closes it: what detection cannot do without.
 *
 * Built with the C compiler and run by bench/run.py; not part of the tests.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char out[65536];
static char *cursor = out;

static void drain(void) {
  const char *at = out;
  while (at < cursor) {
    ssize_t n = write(1, at, (size_t)(cursor - at));
    if (n <= 0) break;
    at += n;
  }
  cursor = out;
}

/* Right-aligned decimal in `width` columns. */
static char *put_number(char *p, uint64_t value, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (width-- > count) *p++ = ' ';
  memcpy(p, digits + sizeof digits - count, (size_t)count);
  return p + count;
}

static char *put_two(char *p, unsigned value, char after) {
  p[0] = (char)('0' + value / 10 % 10);
  p[1] = (char)('0' + value % 10);
  p[2] = after;
  return p + 3;
}

static unsigned le16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | (uint32_t)le16(p + 2) << 16; }

static int list_zip(const char *path) {
  static const char months[] = "???JanFebMarAprMayJunJulAugSepOctNovDec";
  static const char hex[] = "0123456789ABCDEF";
  int fd = open(path, O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return 1;
  const size_t size = (size_t)info.st_size;
  const unsigned char *map = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return 1;
  size_t at = 0;
  while (at + 30 <= size && memcmp(map + at, "PK\3\4", 4) == 0) {
    const unsigned char *h = map + at;
    const unsigned name_length = le16(h + 26);
    const uint32_t packed_size = le32(h + 18);
    if (at + 30 + name_length > size) break;
    if (cursor + 128 + name_length > out + sizeof out) drain();
    char *p = put_number(cursor, le32(h + 22), 6);
    memcpy(p, le16(h + 8) == 0 ? " Stored     " : " Other      ", 12);
    p = put_number(p + 12, packed_size, 6);
    *p++ = ' ';
    const unsigned time = le16(h + 10), date = le16(h + 12);
    p = put_two(p, time >> 11, ':');
    p = put_two(p, time >> 5 & 63, ':');
    p = put_two(p, (time & 31) * 2, ' ');
    p = put_two(p, date & 31, '-');
    const unsigned month = date >> 5 & 15;
    memcpy(p, months + 3 * (month < 13 ? month : 0), 3);
    p[3] = '-';
    p = put_number(p + 4, 1980 + (date >> 9), 4);
    *p++ = ' ';
    const uint32_t crc = le32(h + 14);
    for (int i = 0; i < 8; ++i) *p++ = hex[crc >> (28 - 4 * i) & 15];
    *p++ = ' ';
    memcpy(p, h + 30, name_length);
    p += name_length;
    *p++ = '\n';
    cursor = p;
    at += 30 + name_length + le16(h + 28) + (size_t)packed_size;
  }
  drain();
  return 0;
}

static int read_heads(const char *folder) {
  static unsigned char head[25600];
  DIR *dir = opendir(folder);
  if (dir == NULL) return 1;
  char path[4096];
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (read(fd, head, sizeof head) < 0) perror(path);
    close(fd);
  }
  closedir(dir);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "zip") == 0) return list_zip(argv[2]);
  if (argc == 3 && strcmp(argv[1], "heads") == 0) return read_heads(argv[2]);
  fprintf(stderr, "usage: floor zip FILE | floor heads DIR\n");
  return 2;
}
