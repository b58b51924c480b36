// The per-job policy: what the command, its server and the Python module
// say alike of one document before and after converting it.
#include <string>

#include "wp4host.hpp"

namespace wp4host {

Admission JobPolicy::admit(const Identification &locked) const {
    const Identification &id = locked.decrypted ? *locked.decrypted : locked;
    Admission a;
    if (force) return a;
    if (id.encrypted) {
        a.verdict = Admission::Verdict::Encrypted;
        a.message = "encrypted WordPerfect 4.2 document; not decoded";
    } else if (id.verdict == Identification::Verdict::NotWp4) {
        a.verdict = Admission::Verdict::NotWp4;
        a.message = "not a WordPerfect 4 document (looks like " + id.format + ")";
    } else if (id.verdict == Identification::Verdict::Uncertain) {
        a.doubt = "may not be a WordPerfect 4 document";
    }
    return a;
}

std::optional<Notice> JobPolicy::limit(uint64_t size) const {
    if (size <= kFilterLimit) return std::nullopt;
    return Notice{Notice::Kind::Limit, strict, kFilterLimit,
                  "decoding stopped at byte offset " + std::to_string(kFilterLimit) +
                      ", the end of what the filter can address; the rest of the file is not converted"};
}

std::vector<Notice> JobPolicy::malformed(const MalformedCodes &codes) const {
    std::vector<Notice> said;
    for (size_t i = 0; i < codes.first.size() && i < kMalformedTold; ++i) {
        const Malformed &m = codes.first[i];
        said.push_back({Notice::Kind::Malformed, strict, m.offset,
                        "malformed code at byte offset " + std::to_string(m.offset) + ": " + m.error().message});
    }
    if (codes.count > kMalformedTold)
        said.push_back({Notice::Kind::MoreMalformed, strict, 0,
                        std::to_string(codes.count - kMalformedTold) + " more malformed codes"});
    return said;
}

}  // namespace wp4host
