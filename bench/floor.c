// SPDX-License-Identifier: BSD-2-Clause
/* The least work a lister can do, as a yardstick for the benchmark.
 *
 *   floor zip FILE   maps FILE, walks its ZIP local headers and formats one
 *                    line per entry (sizes, method, date-time, CRC, name)
 *                    into a 64 KiB buffer written whenever it fills.
 *   floor heads DIR [THREADS]
 *                    opens each file under DIR (folders walked by readdir,
 *                    its d_type deciding what is a folder and what a file),
 *                    reads its first 25,600 bytes and closes it: what
 *                    detection cannot do without. With THREADS, one thread
 *                    walks while THREADS others take the files from the
 *                    shared list as it grows, each with its own buffer.
 *
 * Built with the C compiler and run by bench/run.py; not part of the tests.
 */
#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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

enum { kHead = 25600 };

static void read_head(const char *path, unsigned char *head) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  if (read(fd, head, kHead) < 0) perror(path);
  close(fd);
}

/* The files found so far; the walk appends, the readers take in order. */
static struct {
  pthread_mutex_t lock;
  pthread_cond_t grown;
  char **paths;
  size_t count, capacity, taken;
  int walk_done;
} found = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, 0};
static int threaded;

static void found_file(const char *path) {
  static unsigned char head[kHead];
  if (!threaded) {
    read_head(path, head);
    return;
  }
  char *copy = strdup(path);
  pthread_mutex_lock(&found.lock);
  if (found.count == found.capacity) {
    found.capacity = found.capacity ? 2 * found.capacity : 4096;
    found.paths = realloc(found.paths, found.capacity * sizeof *found.paths);
  }
  found.paths[found.count++] = copy;
  pthread_cond_signal(&found.grown);
  pthread_mutex_unlock(&found.lock);
}

static void walk(char *path, size_t length) {
  DIR *dir = opendir(path);
  if (dir == NULL) return;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    const size_t name = strlen(entry->d_name);
    if (length + 1 + name >= 4096) continue;
    path[length] = '/';
    memcpy(path + length + 1, entry->d_name, name + 1);
    if (entry->d_type == DT_DIR) walk(path, length + 1 + name);
    if (entry->d_type == DT_REG) found_file(path);
  }
  path[length] = '\0';
  closedir(dir);
}

static void *reader(void *unused) {
  (void)unused;
  unsigned char *head = malloc(kHead);
  for (;;) {
    pthread_mutex_lock(&found.lock);
    while (found.taken == found.count && !found.walk_done) pthread_cond_wait(&found.grown, &found.lock);
    if (found.taken == found.count) {
      pthread_mutex_unlock(&found.lock);
      break;
    }
    char *path = found.paths[found.taken++];
    pthread_mutex_unlock(&found.lock);
    read_head(path, head);
    free(path);
  }
  free(head);
  return NULL;
}

static int read_heads(const char *folder, int threads) {
  static char path[4096];
  const size_t length = strlen(folder);
  if (length >= sizeof path) return 1;
  memcpy(path, folder, length + 1);
  threaded = threads > 0;
  pthread_t workers[256];
  for (int i = 0; i < threads; ++i) pthread_create(&workers[i], NULL, reader, NULL);
  walk(path, length);
  pthread_mutex_lock(&found.lock);
  found.walk_done = 1;
  pthread_cond_broadcast(&found.grown);
  pthread_mutex_unlock(&found.lock);
  for (int i = 0; i < threads; ++i) pthread_join(workers[i], NULL);
  free(found.paths);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "zip") == 0) return list_zip(argv[2]);
  if (argc == 3 && strcmp(argv[1], "heads") == 0) return read_heads(argv[2], 0);
  if (argc == 4 && strcmp(argv[1], "heads") == 0) {
    const int threads = atoi(argv[3]);
    if (threads >= 1 && threads <= 256) return read_heads(argv[2], threads);
  }
  fprintf(stderr, "usage: floor zip FILE | floor heads DIR [THREADS (1 to 256)]\n");
  return 2;
}
