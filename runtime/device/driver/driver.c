/* The stand-in device driver: device memory as host blocks within the capacity, plain copies to
   and from the host, and launches that run the kernel on the host at once. Blocks still allocated
   when the process ends are freed by the teardown. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "device/vorn_device.h"

/* A block's hidden links come before its visible header, so the teardown can find every block. */
typedef struct held {
  struct held *previous, *next;
} held;

#define HELD_BYTES ((sizeof(held) + 15) / 16 * 16)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static held blocks = {&blocks, &blocks};
static int64_t live_blocks, live_bytes;

/* A destructor rather than atexit: programs link no C start files, which atexit needs. */
__attribute__((destructor)) static void teardown(void) {
  pthread_mutex_lock(&lock);
  while (blocks.next != &blocks) {
    held *h = blocks.next;
    blocks.next = h->next;
    free(h);
  }
  blocks.previous = &blocks;
  live_blocks = live_bytes = 0;
  pthread_mutex_unlock(&lock);
}

vorn_device_block *__vorn_driver_allocate(int64_t bytes) {
  if (bytes < 0 || bytes > VORN_DEVICE_CAPACITY_BYTES) return NULL;
  pthread_mutex_lock(&lock);
  if (live_bytes + bytes > VORN_DEVICE_CAPACITY_BYTES) {
    pthread_mutex_unlock(&lock);
    return NULL;
  }
  held *h = calloc(1, HELD_BYTES + VORN_DEVICE_BLOCK_HEADER_BYTES + (size_t)bytes);
  if (h == NULL) {
    pthread_mutex_unlock(&lock);
    return NULL;
  }
  h->next = &blocks;
  h->previous = blocks.previous;
  blocks.previous->next = h;
  blocks.previous = h;
  ++live_blocks;
  live_bytes += bytes;
  pthread_mutex_unlock(&lock);
  vorn_device_block *block = (vorn_device_block *)((unsigned char *)h + HELD_BYTES);
  block->tag = VORN_DEVICE_BLOCK_TAG;
  block->bytes = bytes;
  return block;
}

void __vorn_driver_free(vorn_device_block *block) {
  if (block == NULL) return;
  held *h = (held *)((unsigned char *)block - HELD_BYTES);
  pthread_mutex_lock(&lock);
  h->previous->next = h->next;
  h->next->previous = h->previous;
  --live_blocks;
  live_bytes -= block->bytes;
  pthread_mutex_unlock(&lock);
  block->tag = 0;
  free(h);
}

void __vorn_driver_copy_to_device(vorn_device_block *block, const void *host, int64_t bytes) {
  if (bytes > 0) memcpy(vorn_device_block_data(block), host, (size_t)bytes);
}

void __vorn_driver_copy_to_host(void *host, const vorn_device_block *block, int64_t bytes) {
  if (bytes > 0) memcpy(host, (const unsigned char *)block + VORN_DEVICE_BLOCK_HEADER_BYTES, (size_t)bytes);
}

void __vorn_driver_launch(void (*kernel)(const void *arguments), const void *arguments) { kernel(arguments); }

int64_t __vorn_driver_live_blocks(void) {
  pthread_mutex_lock(&lock);
  int64_t n = live_blocks;
  pthread_mutex_unlock(&lock);
  return n;
}

int64_t __vorn_driver_live_bytes(void) {
  pthread_mutex_lock(&lock);
  int64_t n = live_bytes;
  pthread_mutex_unlock(&lock);
  return n;
}
