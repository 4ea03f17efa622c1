/* Runs a piece of a check in a child process whose standard output and error go to pipes, as a
   compiled program's run would, and hands back its exit status and both texts. Shared by the C
   checks of the runtime. */
#ifndef VORN_RUNTIME_TESTS_CHILD_H
#define VORN_RUNTIME_TESTS_CHILD_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

__attribute__((unused)) static size_t child_read_all(int fd, char *buffer, size_t size) {
  size_t used = 0;
  ssize_t n;
  while (used + 1 < size && (n = read(fd, buffer + used, size - 1 - used)) > 0) used += (size_t)n;
  buffer[used] = '\0';
  return used;
}

/* Runs body(argument) in a child that exits with 0 when body returns. The exit status of a child
   a signal ended is 128 plus the signal's number, as a shell reports it; the answer is 0 when no
   child could be started. */
__attribute__((unused)) static int run_in_child(void (*body)(const void *), const void *argument, int *status, char *output,
                        size_t output_size, char *error, size_t error_size) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return 0;
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    body(argument);
    exit(0);
  }
  close(out[1]);
  close(err[1]);
  child_read_all(out[0], output, output_size);
  child_read_all(err[0], error, error_size);
  close(out[0]);
  close(err[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return 1;
}

#endif
