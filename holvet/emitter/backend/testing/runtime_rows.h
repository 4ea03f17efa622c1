// The C side both selectors' tests run task spawning and generator opening against: stubs of the
// runtime's two entries that check what they receive (the body's address, the argument block, the
// opener's frame pointer and, for a task, its scope), and a main that calls the generated
// spawn(block, scope) and open_generator(block). The run prints "spawned" and "opened".
#pragma once

namespace holvet::emitter::backend::testing {

inline const char* kTaskAndGeneratorStubs = R"(
void spawn(void *block, void *scope);
void *open_generator(void *block);
void worker(void) {}
static void *caller_frame;
static int64_t words[2];
void __vorn_task_spawn(void (*entry)(void), void *block, void *scope, void **frame) {
  CHECK(entry == worker);
  CHECK(block == words);
  CHECK(scope == &caller_frame);
  CHECK(frame[0] == caller_frame);
  printf("spawned\n");
}
void *__vorn_generator_open(void (*entry)(void), void *block, void **frame) {
  CHECK(entry == worker);
  CHECK(block == words + 1);
  CHECK(frame[0] == caller_frame);
  return &words[0];
}
int main(void) {
  caller_frame = __builtin_frame_address(0);
  spawn(words, &caller_frame);
  CHECK(open_generator(words + 1) == &words[0]);
  printf("opened\n");
  return 0;
}
)";

}  // namespace holvet::emitter::backend::testing
