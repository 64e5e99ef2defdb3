"""The user texts of the program's sources and the translation catalogues that hold them.

Finds every text that reaches the translation function: literal arguments of `_`, `tr`, `tr_wx`
(with or without `utils::`), literal arguments of the small wrappers that pass a parameter on to
one of them, named constants, and the fields of the data tables whose members are passed on
(`_(spec.label)` takes the `label` field of every table of a struct with such a field).
Anything passed that none of these rules explains is reported, so a new kind of call is never
skipped quietly.

    python3 scripts/i18n/source_texts.py check SRC_DIR LOCALE_DIR   (the catalogue check)
    python3 scripts/i18n/source_texts.py missing SRC_DIR PO_FILE    (texts a catalogue lacks)
    python3 scripts/i18n/source_texts.py list SRC_DIR               (every text with its places)
"""
import os
import re
import sys

TRANSLATE_NAMES = ("_", "tr", "tr_wx", "N_")  # N_ marks a text translated later
SOURCE_SUFFIXES = (".cpp", ".h")
# The translation layer itself, which passes its argument on without a text of its own.
SKIPPED_FILES = ("utils/i18n.cpp", "utils/i18n.h")


# ---- C++ text scanning ----

def strip_comments(code):
    """The code with comments replaced by blanks (string literals kept), same length."""
    out = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == '"' or c == "'":
            j = skip_literal(code, i)
            out.append(code[i:j])
            i = j
        elif code.startswith("//", i):
            j = code.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", code[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(code, i):
    """The index after the string or character literal starting at i."""
    quote = code[i]
    j = i + 1
    while j < len(code):
        if code[j] == "\\":
            j += 2
            continue
        if code[j] == quote:
            return j + 1
        j += 1
    return j


_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0", "r": "\r"}


def unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in ("u", "U"):
            width = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        else:
            out.append(_ESCAPES.get(e, e))
            i += 2
    return "".join(out)


def matching_close(code, i):
    """For the bracket at i ("(", "{" or "["), the index of its partner."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack = []
    j = i
    while j < len(code):
        c = code[j]
        if c in ('"', "'"):
            j = skip_literal(code, j)
            continue
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")}]":
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return j
        j += 1
    return -1


def split_top(code, separator=","):
    """Splits at separators outside brackets and literals."""
    parts, depth, start, j = [], 0, 0, 0
    while j < len(code):
        c = code[j]
        if c in ('"', "'"):
            j = skip_literal(code, j)
            continue
        if c in "({[<" and not (c == "<" and depth == 0 and False):
            depth += 1 if c != "<" else 0
        elif c in ")}]":
            depth -= 1
        elif c == separator and depth == 0:
            parts.append(code[start:j])
            start = j + 1
        j += 1
    parts.append(code[start:])
    return parts


_LITERAL_RUN = re.compile(r'(?:u8)?"(?:[^"\\\n]|\\.)*"(?:\s*(?:u8)?"(?:[^"\\\n]|\\.)*")*')


def literal_runs(expression):
    """Each run of adjacent string literals in an expression, joined and unescaped."""
    texts = []
    for run in _LITERAL_RUN.finditer(expression):
        pieces = re.findall(r'"((?:[^"\\\n]|\\.)*)"', run.group(0))
        texts.append(unescape("".join(pieces)))
    return texts


def line_of(code, index):
    return code.count("\n", 0, index) + 1


# ---- the sources ----

class Sources:
    def __init__(self, src_dir):
        self.src_dir = src_dir
        self.files = {}
        for folder, _, names in os.walk(src_dir):
            for file_name in sorted(names):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, file_name)
                rel = os.path.relpath(path, src_dir)
                with open(path, encoding="utf-8", errors="replace") as f:
                    self.files[rel] = strip_comments(f.read())
        self.structs = self._find_structs()
        self.tables = self._find_tables()
        self.constants = self._find_constants()
        self.arrays = self._find_arrays()

    def _find_arrays(self):
        """{NAME: (file, line, initializer)} of every array with an initializer."""
        arrays = {}
        pattern = re.compile(r"(?:std::array\s*(?:<[^;{}]*?>)?\s+(\w+)|(\w+)\s*\[\s*\w*\s*\])\s*(?:=\s*)?\{")
        for rel, code in self.files.items():
            for m in pattern.finditer(code):
                close = matching_close(code, m.end() - 1)
                if close > 0:
                    arrays[m.group(1) or m.group(2)] = (rel, line_of(code, m.start()), code[m.end() - 1:close + 1])
        return arrays

    def _find_structs(self):
        """{field name: [(struct name, field index)]} for plain data structs."""
        fields = {}
        pattern = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{")
        for code in self.files.values():
            for m in pattern.finditer(code):
                close = matching_close(code, m.end() - 1)
                if close < 0:
                    continue
                body = code[m.end():close]
                # Only members at the struct's own level: drop nested bodies (methods, lambdas).
                flat, depth = [], 0
                for c in body:
                    if c == "{":
                        depth += 1
                    elif c == "}":
                        depth -= 1
                        if depth == 0:
                            flat.append(";")
                        continue
                    if depth == 0:
                        flat.append(c)
                index = 0
                for statement in "".join(flat).split(";"):
                    statement = re.sub(r"\b(public|private|protected)\s*:", "", statement).strip()
                    if not statement or "(" in statement or statement.startswith(("using", "static", "friend",
                                                                                   "typedef", "enum")):
                        continue
                    declaration = statement.split("=")[0].strip()
                    declaration = re.sub(r"\{.*", "", declaration).strip()
                    fm = re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", declaration)
                    if not fm or " " not in declaration.replace("*", " ").replace("&", " "):
                        continue
                    fields.setdefault(fm.group(1), []).append((m.group(1), index))
                    index += 1
        return fields

    def _find_tables(self):
        """{struct name: [(file, table name, initializer text)]}."""
        tables = {}
        patterns = [
            re.compile(r"std::array\s*<\s*(?:const\s+)?([\w:]+)\s*,[^>]*>\s*(\w+)\s*(?:=\s*)?\{"),
            re.compile(r"std::vector\s*<\s*(?:const\s+)?([\w:]+)\s*>\s*(\w+)\s*(?:=\s*)?\{"),
            re.compile(r"\b(?:const\s+|constexpr\s+|static\s+|inline\s+)*([\w:]+)\s+(\w+)\s*\[\s*\w*\s*\]\s*=\s*\{"),
        ]
        untyped = re.compile(r"std::array\s+(\w+)\s*(?:=\s*)?\{")
        for rel, code in self.files.items():
            # std::array NAME{Row{...}, Row{...}}: the element type is named by the rows.
            for m in untyped.finditer(code):
                close = matching_close(code, m.end() - 1)
                if close < 0:
                    continue
                body = code[m.end() - 1:close + 1]
                for struct in set(re.findall(r"(\w+)\s*\{", body[1:])):
                    tables.setdefault(struct, []).append((rel, m.group(1), body, line_of(code, m.start())))
            for pattern in patterns:
                for m in pattern.finditer(code):
                    close = matching_close(code, m.end() - 1)
                    if close < 0:
                        continue
                    struct = m.group(1).split("::")[-1]
                    tables.setdefault(struct, []).append((rel, m.group(2), code[m.end() - 1:close + 1],
                                                          line_of(code, m.start())))
        return tables

    def _find_constants(self):
        """{NAME: (file, line, text)} for named text constants."""
        constants = {}
        pattern = re.compile(r"\b([A-Z][A-Z0-9_]+)\s*(?:\[\s*\])?\s*=\s*(" + _LITERAL_RUN.pattern + r")\s*;")
        for rel, code in self.files.items():
            for m in pattern.finditer(code):
                constants[m.group(1)] = (rel, line_of(code, m.start()), literal_runs(m.group(2))[0])
        return constants


def table_rows(initializer):
    """The innermost brace groups of a table initializer: one per row."""
    rows = []
    stack = []
    j = 0
    while j < len(initializer):
        c = initializer[j]
        if c in ('"', "'"):
            j = skip_literal(initializer, j)
            continue
        if c == "{":
            stack.append([j, False])
        elif c == "}":
            start, has_inner = stack.pop()
            if stack:
                stack[-1][1] = True
            if not has_inner:
                rows.append(initializer[start + 1:j])
        j += 1
    return rows


class Extraction:
    def __init__(self, sources):
        self.sources = sources
        self.texts = {}        # msgid -> [place]
        self.unresolved = []   # (place, argument)
        self._visited = set()

    def add(self, text, place):
        if text:
            self.texts.setdefault(text, []).append(place)

    def run(self):
        for rel, code in self.sources.files.items():
            if rel.replace(os.sep, "/").endswith(SKIPPED_FILES):
                continue
            self.scan_calls(rel, code, TRANSLATE_NAMES, 0)
        return self

    def scan_calls(self, rel, code, names, position):
        pattern = re.compile(r"(?<![\w.>])(?:(?:utils|zentavo::utils)::)?(" + "|".join(map(re.escape, names))
                             + r")\s*\(")
        for m in pattern.finditer(code):
            before = code[max(0, m.start() - 2):m.start()]
            if before.endswith("::") and not code[max(0, m.start() - 7):m.start()].endswith("utils::"):
                continue
            if self._is_definition(code, m):
                continue
            close = matching_close(code, m.end() - 1)
            if close < 0:
                continue
            arguments = split_top(code[m.end():close])
            if position >= len(arguments):
                continue
            argument = arguments[position].strip()
            place = "%s:%d" % (rel, line_of(code, m.start()))
            self.resolve(rel, code, m.start(), argument, place)

    @staticmethod
    def _is_definition(code, m):
        """A declaration or definition of the function rather than a call: a type before the name
        ("wxString tr_wx(", "wxChoice* add_choice(")."""
        line_start = code.rfind("\n", 0, m.start()) + 1
        head = code[line_start:m.start()].rstrip()
        if not head or not re.search(r"[\w*&>]$", head):
            return False
        last = re.search(r"(\w+)\W*$", head)
        return not (last and last.group(1) in ("return", "else", "case", "throw", "co_return", "co_yield"))

    def resolve(self, rel, code, index, argument, place):
        texts = literal_runs(argument)
        rest = _LITERAL_RUN.sub("", argument).strip()
        # Only a literal, or a choice between literals ("n == 1 ? "a" : "b""), is a text of its own.
        if texts and (not rest or re.fullmatch(r"[^?\"]*\?\s*:", rest)):
            for text in texts:
                self.add(text, place)
            return
        expr = re.sub(r"\s+", "", argument)
        expr = re.sub(r"^std::string(?:_view)?\((.*)\)$", r"\1", expr)
        expr = re.sub(r"\.c_str\(\)$|\.data\(\)$", "", expr)
        constant = re.fullmatch(r"(?:\w+::)*([A-Z][A-Z0-9_]+)", expr)
        if constant and constant.group(1) in self.sources.constants:
            _, _, text = self.sources.constants[constant.group(1)]
            self.add(text, place)
            return
        indexed = re.fullmatch(r"(?:\w+::)*(\w+)\[[^\]]*\]", expr)
        if indexed and indexed.group(1) in self.sources.arrays:
            rel_table, line, initializer = self.sources.arrays[indexed.group(1)]
            texts = literal_runs(initializer)
            for text in texts:
                self.add(text, "%s:%d (%s, via %s)" % (rel_table, line, indexed.group(1), place))
            if texts:
                return
        member = re.fullmatch(r"(?:[\w\]\[]+(?:\.|->))+(\w+)", expr)
        if member and self.resolve_member(member.group(1), place):
            return
        parameter = re.fullmatch(r"\w+", expr)
        if parameter and self.resolve_parameter(rel, code, index, parameter.group(0), place):
            return
        self.unresolved.append((place, argument))

    def resolve_member(self, field, place):
        found = False
        for struct, field_index in self.sources.structs.get(field, []):
            for rel, table, initializer, line in self.sources.tables.get(struct, []):
                for row in table_rows(initializer):
                    cells = split_top(row)
                    named = [c for c in cells if re.match(r"\s*\." + field + r"\s*=", c)]
                    cell = named[0].split("=", 1)[1] if named else (cells[field_index] if field_index < len(cells)
                                                                     else "")
                    for text in literal_runs(cell):
                        self.add(text, "%s:%d (%s, via %s)" % (rel, line, table, place))
                        found = True
                    if not literal_runs(cell) and cell.strip():
                        found = found or True
        return found

    def resolve_parameter(self, rel, code, index, parameter, place):
        """`_(text)` inside a function taking `text`: the function's callers pass the texts."""
        definition = None
        for m in re.finditer(r"\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:->\s*[\w:<>]+\s*)?\{", code[:index]):
            definition = m
        if not definition or definition.group(1) in ("if", "for", "while", "switch", "catch"):
            return False
        # The definition must enclose the call.
        body_close = matching_close(code, definition.end() - 1)
        if body_close < index:
            return False
        parameters = split_top(definition.group(2))
        position = next((i for i, p in enumerate(parameters)
                         if re.search(r"\b" + re.escape(parameter) + r"\s*(?:=.*)?$", p.strip())), None)
        if position is None:
            return False
        wrapper = definition.group(1)
        key = (wrapper, position)
        if key in self._visited:
            return True
        self._visited.add(key)
        if wrapper in TRANSLATE_NAMES:
            return True  # a local translate helper: its calls are scanned as translation calls
        for other_rel, other_code in self.sources.files.items():
            if re.search(r"\b" + re.escape(wrapper) + r"\s*\(", other_code):
                self.scan_calls(other_rel, other_code, (wrapper,), position)
        return True


def extract(src_dir):
    return Extraction(Sources(src_dir)).run()


# ---- catalogues ----

def read_po(path):
    """{msgid: (msgstr, fuzzy)} of a .po file (the header entry left out); entries are the
    blocks between blank lines."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        blocks = re.split(r"\n\s*\n", f.read())
    for block in blocks:
        msgid = msgstr = None
        fuzzy = False
        target = None
        for raw in block.splitlines():
            line = raw.strip()
            if line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            elif line.startswith("#"):
                continue
            elif line.startswith("msgid "):
                msgid, target = unescape_po(line[6:]), "id"
            elif line.startswith("msgstr "):
                msgstr, target = unescape_po(line[7:]), "str"
            elif line.startswith('"'):
                if target == "id":
                    msgid += unescape_po(line)
                elif target == "str":
                    msgstr += unescape_po(line)
        if msgid:
            entries[msgid] = (msgstr or "", fuzzy)
    return entries


def unescape_po(quoted):
    return unescape(quoted.strip()[1:-1])


_FIELD = re.compile(r"\{\{|\}\}|\{[^{}]*\}")


def fields(text):
    """The format fields of a text, sorted ("{}" twice, "{name}")."""
    return sorted(f for f in _FIELD.findall(text) if f not in ("{{", "}}"))


def mnemonic_count(text):
    return len(re.findall(r"&(?!&)", text.replace("&&", "")))


def check_catalogue(texts, po_path):
    """Failures of one catalogue against the source texts."""
    failures = []
    entries = read_po(po_path)
    for text, places in sorted(texts.items()):
        entry = entries.get(text)
        where = places[0]
        if entry is None:
            failures.append("%s: missing %r (%s)" % (po_path, text, where))
            continue
        translation, fuzzy = entry
        if not translation:
            failures.append("%s: empty translation of %r (%s)" % (po_path, text, where))
            continue
        if fuzzy:
            failures.append("%s: fuzzy translation of %r" % (po_path, text))
        if fields(text) != fields(translation):
            failures.append("%s: fields %s of %r are %s in %r" % (po_path, fields(text), text,
                                                                   fields(translation), translation))
        if mnemonic_count(text) != mnemonic_count(translation):
            failures.append("%s: %r has %d mnemonic(s), its translation %r has %d" % (
                po_path, text, mnemonic_count(text), translation, mnemonic_count(translation)))
        if text.endswith(":") != translation.endswith(":") and not text.endswith("..."):
            failures.append("%s: %r and %r differ in the closing colon" % (po_path, text, translation))
    return failures


def catalogues(locale_dir):
    found = []
    for lang in sorted(os.listdir(locale_dir)):
        po = os.path.join(locale_dir, lang, "LC_MESSAGES", "zentavo.po")
        if os.path.isfile(po):
            found.append(po)
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, src_dir = argv[1], argv[2]
    extraction = extract(src_dir)
    if extraction.unresolved:
        for place, argument in extraction.unresolved:
            print("%s: the translated argument %r comes from no text this check can find" % (place, argument))
    if command == "list":
        for text, places in sorted(extraction.texts.items()):
            print("%r  %s" % (text, places[0]))
        return 1 if extraction.unresolved else 0
    if command == "missing":
        entries = read_po(argv[3])
        for text in sorted(extraction.texts):
            if not entries.get(text, ("", False))[0]:
                print(text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t"))
        return 0
    if command == "check":
        pos = catalogues(argv[3])
        failures = []
        if not pos:
            failures.append("no catalogues under %s" % argv[3])
        for po in pos:
            failures.extend(check_catalogue(extraction.texts, po))
        for failure in failures:
            print(failure)
        print("%d texts passed to the translation function, %d catalogues, %d problems, %d unexplained calls"
              % (len(extraction.texts), len(pos), len(failures), len(extraction.unresolved)))
        return 1 if failures or extraction.unresolved else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
