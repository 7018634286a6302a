#!/usr/bin/env python3
"""Every line of README.md's "What it does not do yet" names something the tree shows absent or
limited: each bullet holds a key phrase of the table below, and each phrase's evidence still
exists (a GoogleTest case, a benchmark, or the absence of a text from a file). A bullet without a
phrase, a phrase in no bullet, or evidence that is gone fails, so the list cannot keep a limit the
tests no longer show, nor gain one nobody checked. Keep the table with the README."""
import pathlib
import re
import sys

# README bullet's key phrase -> what shows the limit:
#   ("test", "Suite.Name")     a GoogleTest case under Tests/ that shows it
#   ("bench", "Name")          a benchmark under Bench/ that measures it
#   ("absent", path, text)     `text` does not occur in the file at `path`
LIMITS = {
    "Terrain and vegetation have no script facades yet": [
        ("test", "TerrainDomain.CarriesItsFunctionsWithoutFacadesAndBothResourceModules"),
        ("test", "VegetationDomain.CarriesItsFunctionsWithoutFacadesAndTheVegetationModule"),
    ],
    "joint motors are plain velocity motors": [("test", "PhysicsJoints.MotorsReachTheirSpeeds")],
    "A scene runs at most four fixed steps a frame": [("test", "FixedStepperTest.StepsAndCarriesTheRemainder")],
    "The HTTP server closes each connection after one answer": [
        ("test", "HttpServerTest.WritesTheHeadAndBodyByteForByte")
    ],
    "the sandbox refuses `debug`, `io`, `require`": [("test", "Sandbox.RefusedNamesAreAbsentOrRefuse")],
    "WebGPU has no immediates": [
        ("test", "StandInRecording.EmulatedPushConstantsBindANewGroupOnlyAfterAChangeAndGoAtTheEndOfThePass")
    ],
    "SVG is a subset": [("test", "SvgLoader.GroupsTextAndWhatIsSkipped")],
    "Dialogs need zenity or kdialog": [
        ("test", "ShellDialogs.ShellWithoutADialogToolDeliversNoPathsInProcessEvents")
    ],
    "Several speed goals are not met yet": [("bench", "EngineSprites10kFullRoad")],
    "The fuzz preset is built by hand, not by the test command": [
        ("absent", "Scripts/test.sh", "--preset fuzz")
    ],
}

root = pathlib.Path(sys.argv[1]).resolve()


def bullets(readme):
    """The bullets of the section "What it does not do yet", each joined into one line."""
    found, inside, current = [], False, None
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## What it does not do yet"
            continue
        if not inside:
            continue
        if line.startswith("- "):
            current = [line[2:].strip()]
            found.append(current)
        elif current is not None and line.startswith("  ") and line.strip():
            current.append(line.strip())
        else:
            current = None
    return [" ".join(parts) for parts in found]


def test_cases():
    """Every "Suite.Name" a TEST, TEST_F or TEST_P under Tests/ defines."""
    case = re.compile(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)")
    names = set()
    for path in (root / "Tests").rglob("*"):
        if path.suffix in (".cpp", ".h") and path.is_file():
            for suite, name in case.findall(path.read_text(encoding="utf-8", errors="replace")):
                names.add(f"{suite}.{name}")
    return names


def benchmarks():
    """The text of every source file under Bench/."""
    return "\n".join(p.read_text(encoding="utf-8", errors="replace")
                     for p in (root / "Bench").rglob("*.cpp"))


failures = []
lines = bullets(root / "README.md")
if not lines:
    failures.append('README.md: no bullets under "## What it does not do yet"')
cases, bench = test_cases(), benchmarks()
for line in lines:
    if not any(phrase in line for phrase in LIMITS):
        failures.append(f"README.md: no entry in check_limits.py names what shows this limit: {line[:100]}")
for phrase, evidence in LIMITS.items():
    if not any(phrase in line for line in lines):
        failures.append(f"check_limits.py: \"{phrase}\" is in no bullet of README.md's list")
    for item in evidence:
        kind = item[0]
        if kind == "test" and item[1] not in cases:
            failures.append(f"check_limits.py: the test {item[1]} (for \"{phrase}\") no longer exists")
        elif kind == "bench" and not re.search(rf"\b{re.escape(item[1])}\b", bench):
            failures.append(f"check_limits.py: the benchmark {item[1]} (for \"{phrase}\") no longer exists")
        elif kind == "absent":
            path = root / item[1]
            if not path.is_file() or item[2] in path.read_text(encoding="utf-8"):
                failures.append(f"check_limits.py: {item[1]} now holds \"{item[2]}\" (for \"{phrase}\")")
        elif kind not in ("test", "bench", "absent"):
            failures.append(f"check_limits.py: unknown evidence kind {kind}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
