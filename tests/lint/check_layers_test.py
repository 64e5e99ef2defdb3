#!/usr/bin/env python3
"""The layering check refuses what it must: includes planted into a copy of the real tree (with
the real library table, also an engine header in a view, which links it but must go through
gui/core, directly or brought in by a header it includes), and the faults of a small made-up tree
(a cycle, an unlisted source)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT, LAYERS, SRC = sys.argv[1:4]


def run_check(layers, src):
    result = subprocess.run([sys.executable, SCRIPT, "--layers", layers, "--src", src],
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout


class PlantedInclude(unittest.TestCase):
    """A copy of src/ with the real library table: one planted include per row must be refused."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="zentavo-layers-")
        cls.src = os.path.join(cls.temp, "src")
        shutil.copytree(SRC, cls.src)
        with open(LAYERS, encoding="utf-8") as f:
            table = json.load(f)
        # The table names the real folders; point it at the copy.
        real = os.path.normpath(os.path.abspath(SRC))
        for target in table.values():
            target["dir"] = target["dir"].replace(real, cls.src, 1)
            target["sources"] = [s.replace(real, cls.src, 1) for s in target["sources"]]
        cls.layers = os.path.join(cls.temp, "layers.json")
        with open(cls.layers, "w", encoding="utf-8") as f:
            json.dump(table, f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def check_with(self, file, include):
        """The check's answer with `include` planted as the first line of `file` (put back after)."""
        path = os.path.join(self.src, file)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(include + "\n" + original)
            return run_check(self.layers, self.src)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)

    def test_the_unchanged_copy_passes(self):
        status, out = run_check(self.layers, self.src)
        self.assertEqual(status, 0, out)

    def test_planted_includes_are_refused(self):
        cases = [
            # (file, planted include, what the fault line must name)
            ("config/record.cpp", '#include "audio/mixer/mixer.h"', "zentavo_mixer"),
            ("utils/logger.cpp", '#include "config/config_manager.h"', "zentavo_config"),
            ("audio/engine/audio_engine.cpp", "#include <wx/window.h>", "zentavo_wx"),
            ("gui/core/deck_list_rules.cpp", "#include <wx/string.h>", "zentavo_wx"),
            ("audio/engine/render_pool.cpp", '#include "audio/mixer/deck.h"', "zentavo_mixer"),
            ("rt/snapshot.h", '#include "utils/logger.h"', "zentavo_utils"),
            ("k83wxcontrols/list_rows.cpp", '#include "session/session.h"', "zentavo_session"),
            # The views reach the engine only through gui/core, although they link it.
            ("gui/frame_options.cpp", '#include "audio/mixer/deck.h"', "zentavo_mixer"),
            ("gui/panels/mixer_panel.h", '#include "audio/recording/recorder.h"', "zentavo_recording"),
            ("gui/dialogs/effects_dialog.cpp", '#include "../../audio/effects/effect_chain.h"', "zentavo_effects"),
            # A project header in angle brackets is the same header.
            ("gui/panels/deck_list_panel.cpp", "#include <audio/mixer/mixer.h>", "zentavo_mixer"),
            ("config/record.cpp", "#include <audio/mixer/mixer.h>", "zentavo_mixer"),
        ]
        for file, include, target in cases:
            with self.subTest(file=file, include=include):
                status, out = self.check_with(file, include)
                self.assertEqual(status, 1, out)
                self.assertIn(f"src/{file}:1: includes", out)
                self.assertIn(target, out.split("includes", 1)[1].splitlines()[0])

    def test_an_audio_header_brought_in_at_any_depth_is_refused(self):
        cases = [
            # (file, planted include, a view whose include of it must be refused, the header named)
            ("gui/core/deck_controls.h", '#include "audio/mixer/deck.h"', "gui/frame_transport.h", "audio/mixer/deck.h"),
            ("gui/core/plugin_parameter.h", '#include "audio/effects/juce/plugin_host.h"',
             "gui/dialogs/effects_plugin_page.h", "audio/effects/juce/plugin_host.h"),
            # Through a layer beside gui/core, in angle brackets.
            ("session/session.h", "#include <audio/engine/audio_engine.h>", "gui/main_frame.cpp",
             "audio/engine/audio_engine.h"),
        ]
        for file, include, view, header in cases:
            with self.subTest(file=file, include=include):
                status, out = self.check_with(file, include)
                self.assertEqual(status, 1, out)
                lines = out.splitlines()
                self.assertTrue(any(line.startswith(f"src/{view}:") and f"brings in {header}" in line
                                    and f"{file} -> {header}" in line for line in lines), out)
                # The lower layers may include it; only the views are held to gui/core's types.
                self.assertFalse([line for line in lines if line.startswith(("src/gui/core/", "src/session/"))], out)

    def test_a_source_in_no_list_is_refused(self):
        path = os.path.join(self.src, "audio", "mixer", "forgotten.cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write('#include "audio/mixer/mixer.h"\n')
        try:
            status, out = run_check(self.layers, self.src)
        finally:
            os.remove(path)
        self.assertEqual(status, 1, out)
        self.assertIn("src/audio/mixer/forgotten.cpp: in no library's source list", out)


class MadeUpTree(unittest.TestCase):
    def test_a_cycle_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="zentavo-layers-") as temp:
            src = os.path.join(temp, "src")
            for lib in ("a", "b"):
                os.makedirs(os.path.join(src, lib))
                with open(os.path.join(src, lib, f"{lib}.cpp"), "w", encoding="utf-8") as f:
                    f.write(f'#include "{lib}/{lib}.h"\n')
                open(os.path.join(src, lib, f"{lib}.h"), "w").close()
            table = {
                "lib_a": {"dir": os.path.join(src, "a"), "sources": [os.path.join(src, "a", "a.cpp")], "deps": ["lib_b"]},
                "lib_b": {"dir": os.path.join(src, "b"), "sources": [os.path.join(src, "b", "b.cpp")], "deps": ["lib_a"]},
            }
            layers = os.path.join(temp, "layers.json")
            with open(layers, "w", encoding="utf-8") as f:
                json.dump(table, f)
            status, out = run_check(layers, src)
        self.assertEqual(status, 1, out)
        self.assertIn("libraries link in a cycle: lib_a -> lib_b -> lib_a", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
