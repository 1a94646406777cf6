// SPDX-License-Identifier: BSD-2-Clause
/* zlib's own inflate as the yardstick of the deflate decoder: walks the
 * local headers of a ZIP made by zip (sizes in the local headers, or in the
 * data descriptor behind the data), and inflates every deflated entry from
 * the mapped file into a 128 KiB buffer, refilled as it fills, as the
 * library's decoder is fed. With "crc", each piece is folded into a CRC-32
 * as well (what a test adds). Prints the bytes inflated.
 *
 *   inflate_floor FILE [crc]
 *
 * Built with the C compiler by bench/methods.py; not part of the tests.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const int with_crc = argc > 2 && strcmp(argv[2], "crc") == 0;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const size_t size = (size_t)st.st_size;
  const unsigned char *file = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (file == MAP_FAILED) return 2;
  static unsigned char out[128 * 1024];
  unsigned long long total = 0;
  size_t at = 0;
  while (at + 30 <= size && le32(file + at) == 0x04034b50) {
    const unsigned char *h = file + at;
    const uint32_t method = le16(h + 8);
    const size_t data = at + 30 + le16(h + 26) + le16(h + 28);
    if (method == 0) { /* a folder */
      at = data + le32(h + 18);
      continue;
    }
    z_stream s;
    memset(&s, 0, sizeof s);
    if (method != 8 || inflateInit2(&s, -MAX_WBITS) != Z_OK) return 3;
    s.next_in = (unsigned char *)file + data;
    s.avail_in = (uInt)(size - data);
    uLong crc = 0;
    int code;
    do {
      s.next_out = out;
      s.avail_out = sizeof out;
      code = inflate(&s, Z_NO_FLUSH);
      if (code != Z_OK && code != Z_STREAM_END) return 4;
      if (with_crc) crc = crc32(crc, out, (uInt)(sizeof out - s.avail_out));
    } while (code != Z_STREAM_END);
    total += s.total_out;
    at = data + s.total_in;
    if (le16(h + 6) & 8) at += le32(file + at) == 0x08074b50 ? 16 : 12;  /* the data descriptor */
    inflateEnd(&s);
    if (with_crc && crc == 0xFFFFFFFF) return 5; /* keeps the CRC from being optimised away */
  }
  printf("%llu\n", total);
  return 0;
}
