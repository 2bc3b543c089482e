// Review and undo checked against a model of what the task did: seeded sequences of the task's
// edits and the user's own changes, ended by rejecting files, rejecting all or undoing, in this
// process or in a new one. A failure gives the seed and the smallest sequence found that fails the
// same way (or, once that has taken long enough, the whole sequence). The soak run with many more
// seeds is review_model_bench.
#include <sys/mount.h>

#include <chrono>

#include <gtest/gtest.h>

#include "app/review_model.h"
#include "platform/bounded_child.h"

namespace zandrel::testing::review_model {
namespace {

constexpr std::uint64_t kSeeds = 200;

TEST(ReviewModel, FixedSeeds) {
  // In a child of its own: the small volume for the full-disk step is mounted in a namespace that
  // ends with it.
  in_bounded_child([] {
    TempDir base, data;
    const Env env{base.path(), data.path(), mount_small_volume(base.path())};
    if (!env.volume) std::printf("note: no small volume could be mounted here; the full-disk step is left out\n");
    // Failing seeds are shown with their smallest sequence while the time for that lasts, then
    // with the whole sequence.
    const auto shrink_until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
      Outcome outcome = run_seed(env, seed);
      if (outcome.failures.empty()) continue;
      if (std::chrono::steady_clock::now() < shrink_until) {
        Outcome smallest = shrink(env, outcome);
        ADD_FAILURE() << report(seed, outcome, &smallest);
      } else {
        ADD_FAILURE() << report(seed, outcome, nullptr);
      }
    }
    if (env.volume) ::umount2(base.path().c_str(), MNT_DETACH);
  });
}

}  // namespace
}  // namespace zandrel::testing::review_model
