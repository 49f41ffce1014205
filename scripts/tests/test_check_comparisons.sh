#!/usr/bin/env bash
# scripts/check-comparisons.sh on small sources made here: each written
# comparison without its reason is refused and named, the defaulted ones
# and those that say why pass.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../check-comparisons.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

failures=0
fail_case() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Sources that pass, in one folder.
mkdir -p "$tmp/good/sub"
cat >"$tmp/good/a.h" <<'EOF'
// Callers compare two with operator==(a, b), which is not declared here.
struct A {
  int x;
  bool operator==(const A&) const = default;
  friend bool operator==(const A&, const A&) = default;
  auto operator<=>(const A&) const = default;
};
struct B {
  int x, cache;
  // Written comparison: the cache is worked out again when it is read.
  bool operator==(const B& o) const { return x == o.x; }
  // Written comparison: as ==.
  // A second line of the reason.
  bool operator!=(const B& o) const;
};
bool B::operator!=(const B& o) const { return !(*this == o); }
template <class T>
struct W : T {
  // Written comparison: derived, compares equal whatever it holds.
  template <class U>
  [[nodiscard]]
  bool operator==(const U&) const {
    return true;
  }
  bool operator==(const W&) const
      = default;
};
static_assert(sizeof(&A::operator==) > 0);
EOF
cat >"$tmp/good/sub/c.cpp" <<'EOF'
struct C {
  int x;
  // Written comparison: by distance from the count.
  friend bool operator==(const C& a,
                         const C& b) {
    return a.x == b.x;
  }
};
EOF
out="$("$check" "$tmp/good" 2>&1)" || fail_case "refuses sources whose comparisons are defaulted or say why: $out"

# Each of these is refused on its own, with its file and line.
bad() {
  local name="$1" line="$2"
  mkdir -p "$tmp/$name"
  cat >"$tmp/$name/x.h"
  if out="$("$check" "$tmp/$name" 2>&1)"; then
    fail_case "$name: passes: $out"
  else
    grep -q "x.h:$line:" <<<"$out" || fail_case "$name: does not name x.h:$line: $out"
  fi
}
bad unmarked 3 <<'EOF'
struct A {
  int x, y;
  bool operator==(const A& o) const { return x == o.x; }
};
EOF
bad unmarked_friend 3 <<'EOF'
struct A {
  int x, y;
  friend bool operator==(const A& a, const A& b) { return a.x == b.x; }
};
EOF
bad unmarked_not_equal 4 <<'EOF'
struct A {
  int x, y;
  bool operator==(const A&) const = default;
  bool operator!=(const A& o) const { return x != o.x; }
};
EOF
bad declared_not_defaulted 3 <<'EOF'
struct A {
  int x, y;
  bool operator==(const A& o) const;
};
EOF
bad free_function 2 <<'EOF'
struct A { int x, y; };
inline bool operator==(const A& a, const A& b) { return a.x == b.x; }
EOF
bad blank_line_between 5 <<'EOF'
struct A {
  int x, y;
  // Written comparison: only x counts.

  bool operator==(const A& o) const { return x == o.x; }
};
EOF
bad marker_not_first 5 <<'EOF'
struct A {
  int x, y;
  // Only x counts.
  // Written comparison: only x counts.
  bool operator==(const A& o) const { return x == o.x; }
};
EOF
bad marker_without_reason 4 <<'EOF'
struct A {
  int x, y;
  // Written comparison:
  bool operator==(const A& o) const { return x == o.x; }
};
EOF
bad spaceship 3 <<'EOF'
struct A {
  int x, y;
  auto operator<=>(const A& o) const { return x <=> o.x; }
};
EOF

# The project's own sources pass.
out="$("$check" 2>&1)" || fail_case "refuses the project's sources: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
