// From the working records to the published sites: absorptions settled, one lifetime class per
// record, and the records of one token merged into one site.
#include <algorithm>
#include <map>

#include "vorn/obligation/analyzer.h"

namespace vorn::obligation {

namespace {

// The reason is a view, so aggregate copies it into a std::string for the published site.
struct classified {
  LifetimeClass lifetimeClass;
  std::string_view reason;
};

// The first matching test decides, so the order is the ranking: a record both undischarged and
// disposed is ManualUnverified, and registered outranks even degraded. A record with none of these
// flags ends as ManualUnverified with kUndischarged.
classified classify(const siteFacts& facts) {
  if (facts.registered) return {LifetimeClass::OwnerBound, {}};
  if (facts.degraded) return {LifetimeClass::ManualUnverified, facts.reason};
  if (facts.undischarged) return {LifetimeClass::ManualUnverified, reasons::kUndischarged};
  if (facts.transferred) return {LifetimeClass::Transferred, facts.reason};
  if (facts.disposed) return {LifetimeClass::ManualVerified, {}};
  return {LifetimeClass::ManualUnverified, reasons::kUndischarged};
}

// Only owed at exit, and under one name at every such exit.
bool autoDischargeable(const siteFacts& facts) {
  return facts.undischarged && !facts.degraded && !facts.loopFinding && !facts.disposed && !facts.transferred &&
         !facts.registered && !facts.autoDisposeCarrier.empty();
}

// The first field at an offset wins: offsets 8, 16, 8 leave the first two.
void AppendAbsorbedField(std::vector<AbsorbedField>& fields, const AbsorbedField& field) {
  for (const AbsorbedField& held : fields) {
    if (held.ByteOffset == field.ByteOffset) return;
  }
  fields.push_back(field);
}

}  // namespace

// Must run before aggregate, because classify reads the flags set here. Of the absorbing record
// only registered is read, which this loop does not write, so the order of the records does not
// matter.
void analyzer::resolveAbsorptions() {
  for (siteFacts& facts : siteRecords) {
    if (!facts.absorbed || facts.degraded) continue;
    if (siteRecords[static_cast<std::size_t>(facts.absorbedInto)].registered) {
      facts.transferred = true;
      // The record is not degraded, so its reason is still open.
      facts.reason = reasons::kAbsorbedByOwner;
    } else {
      facts.degraded = true;
      facts.reason = reasons::kIntoAggregate;
    }
  }
}

Result analyzer::aggregate() const {
  struct merged {
    Site site;
    bool findingMerged = false;
  };
  // Ordered by token, so the sites come out in ascending token order.
  std::map<std::int64_t, merged> byToken;
  for (const siteFacts& facts : siteRecords) {
    const classified verdict = classify(facts);
    auto [at, added] = byToken.try_emplace(facts.tokenStreamIndex);
    merged& entry = at->second;
    Site& site = entry.site;
    if (added) {
      site.TokenStreamIndex = facts.tokenStreamIndex;
      site.Class = verdict.lifetimeClass;
      site.Reason = std::string(verdict.reason);
    } else if (verdict.lifetimeClass < site.Class) {
      // The class that compares lowest wins and brings its reason; on a tie the earlier record's
      // reason stays.
      site.Class = verdict.lifetimeClass;
      site.Reason = std::string(verdict.reason);
    }
    if (facts.undischarged && !facts.degraded) {
      site.Undischarged = true;
      if (facts.loopFinding) site.LoopFinding = true;
      site.LastUseTokenIndex = std::max(site.LastUseTokenIndex, facts.lastUseToken);
      // Keeps the smallest token other than 0, which counts as none yet: 40, 0, 25 gives 25.
      if (site.LeavingTokenIndex == 0 || (facts.leavingToken != 0 && facts.leavingToken < site.LeavingTokenIndex)) {
        site.LeavingTokenIndex = facts.leavingToken;
      }
      const bool dischargeable = autoDischargeable(facts);
      // The first record with a finding need not be the first of its token, hence a flag separate
      // from added. Later findings can only withdraw AutoDisposable, by not being dischargeable or
      // by naming another carrier; once false it stays false.
      if (!entry.findingMerged) {
        site.AutoDisposable = dischargeable;
        site.AutoDisposeCarrier = facts.autoDisposeCarrier;
        entry.findingMerged = true;
      } else if (site.AutoDisposable && (!dischargeable || facts.autoDisposeCarrier != site.AutoDisposeCarrier)) {
        site.AutoDisposable = false;
        site.AutoDisposeCarrier.clear();
      }
    }
    // One flagged record is enough to flag the site, and the last one in record order supplies the
    // token.
    if (facts.doubleDisposed) {
      site.DoubleDisposed = true;
      site.DoubleDisposeTokenIndex = facts.doubleDisposeToken;
    }
    // A second store into a container nobody owns gives it no second owner.
    if (facts.doubleTransferred && siteRecords[static_cast<std::size_t>(facts.doubleTransferOwner)].registered) {
      site.DoubleTransferred = true;
      site.DoubleTransferTokenIndex = facts.doubleTransferToken;
    }
    if (facts.usedAfterDispose) {
      site.UsedAfterDispose = true;
      site.UseAfterDisposeTokenIndex = facts.useAfterDisposeToken;
    }
    if (facts.borrowedReturnAfterDispose) {
      site.BorrowedReturnAfterDispose = true;
      site.BorrowedReturnTokenIndex = facts.borrowedReturnToken;
    }
    if (facts.owningReturnAfterDispose) {
      site.OwningReturnAfterDispose = true;
      site.OwningReturnTokenIndex = facts.owningReturnToken;
    }
    for (const AbsorbedField& field : facts.absorbedFields) AppendAbsorbedField(site.AbsorbedFields, field);
  }
  Result result;
  result.Sites.reserve(byToken.size());
  for (auto& [token, entry] : byToken) {
    // Fields merged from several records arrive in record order. Their offsets are already unique,
    // so the sort meets no ties.
    std::stable_sort(entry.site.AbsorbedFields.begin(), entry.site.AbsorbedFields.end(),
                     [](const AbsorbedField& a, const AbsorbedField& b) { return a.ByteOffset < b.ByteOffset; });
    result.Sites.push_back(std::move(entry.site));
  }
  return result;
}

}  // namespace vorn::obligation
