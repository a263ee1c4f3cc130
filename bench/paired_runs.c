/* Runs several commands in turns, round after round, and prints the wall time of each run, so that a drift of the
 * machine's speed (other work, a warming disk) hits every command alike and the figures pair up by round. The
 * order of the commands turns by one each round. Commands are started directly (no shell); NAME=VALUE words before
 * a command set its environment.
 *   paired_runs ROUNDS -- NAME [VAR=VALUE...] COMMAND [ARGS...] -- NAME ...
 * prints "ROUND NAME SECONDS" lines; exits 1 when a command fails (with its name and round).
 */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct Command {
  const char* name;
  char** env;   /* the environment, with the command's assignments */
  char** argv;  /* the command and its arguments */
};

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: paired_runs ROUNDS -- NAME [VAR=VALUE...] COMMAND [ARGS...] -- NAME ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  struct Command commands[16];
  int count = 0;
  size_t environment = 0;
  while (environ[environment] != NULL) ++environment;
  for (int i = 3; i < argc && count < 16;) {
    struct Command* c = &commands[count++];
    c->name = argv[i++];
    c->env = calloc(environment + (size_t)argc + 1, sizeof(char*));
    size_t e = 0;
    for (; i < argc && strchr(argv[i], '=') != NULL && argv[i][0] != '/' && argv[i][0] != '-'; ++i)
      c->env[e++] = argv[i];
    for (size_t k = 0; k < environment; ++k) {
      const size_t n = strcspn(environ[k], "=");
      int overridden = 0;
      for (size_t m = 0; m < e && !overridden; ++m) overridden = strncmp(c->env[m], environ[k], n + 1) == 0;
      if (!overridden) c->env[e++] = environ[k];
    }
    c->argv = &argv[i];
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (i < argc) argv[i++] = NULL; /* ends this command's arguments */
    if (c->argv[0] == NULL) {
      fprintf(stderr, "paired_runs: %s has no command\n", c->name);
      return 2;
    }
  }
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      const struct Command* c = &commands[(r + k) % count];
      pid_t pid;
      const double start = Now();
      if (posix_spawnp(&pid, c->argv[0], NULL, NULL, c->argv, c->env) != 0) {
        perror(c->argv[0]);
        return 1;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      const double seconds = Now() - start;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "paired_runs: %s failed in round %d\n", c->name, r);
        return 1;
      }
      printf("%d %s %.6f\n", r, c->name, seconds);
    }
  }
  return 0;
}
