/*
 * Points at a flag owned elsewhere; until one is given, asking answers no and noting does nothing.
 */
#include "common/caller.h"

namespace bannerpeek {
namespace {

std::atomic<bool>* news = nullptr;

}  // namespace

void share_caller_news(std::atomic<bool>& gone) { news = &gone; }

bool caller_gone() { return news != nullptr && news->load(); }

void note_caller_gone() {
  if (news != nullptr)
    news->store(true);
}

}  // namespace bannerpeek
