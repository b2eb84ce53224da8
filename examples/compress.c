/* compress IN.gif OUT.qnd: compresses a GIF file to a QND file of
 * format version 2.0, with the same bytes as `quendril IN.gif`.
 *
 *   cc compress.c $(pkg-config --cflags --libs quendril) -o compress
 */
#include <quendril.h>
#include <stdio.h>
#include <stdlib.h>

/* The whole file in a block of its own; null if it cannot be read. */
static unsigned char *read_file(const char *name, size_t *size) {
  FILE *file = fopen(name, "rb");
  unsigned char *data = NULL;
  long length = -1;
  if (file != NULL && fseek(file, 0, SEEK_END) == 0)
    length = ftell(file);
  if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    *size = (size_t)length;
    data = malloc(*size + 1); /* + 1: an empty file gets a block too */
    if (data != NULL && fread(data, 1, *size, file) != *size) {
      free(data);
      data = NULL;
    }
  }
  if (file != NULL) fclose(file);
  return data;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: compress IN.gif OUT.qnd\n");
    return 1;
  }
  size_t size = 0;
  unsigned char *gif = read_file(argv[1], &size);
  if (gif == NULL) {
    perror(argv[1]);
    return 1;
  }
  /* A program that converts many files keeps one context for all. */
  quendril_ctx *ctx = quendril_create();
  quendril_buffer qnd = {NULL, 0};
  quendril_status status =
      quendril_compress(ctx, gif, size, QUENDRIL_FORMAT_20, &qnd);
  free(gif);
  if (status != QUENDRIL_OK) {
    fprintf(stderr, "%s: %s (%s)\n", argv[1], quendril_message(ctx),
            quendril_status_name(status));
    quendril_free(ctx);
    return 1;
  }
  quendril_free(ctx);
  FILE *out = fopen(argv[2], "wb");
  int written = out != NULL;
  if (written) written = fwrite(qnd.data, 1, qnd.size, out) == qnd.size;
  if (out != NULL && fclose(out) != 0) written = 0;
  quendril_buffer_free(&qnd);
  if (!written) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
