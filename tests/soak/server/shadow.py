"""The shadow model: what each account's stored files can be, as the server's answers told it.

A slot (one sync file or one backed-up meme) holds the versions it may now be: exactly one after an
acknowledged write, several after one whose answer never came (the old or the new, whole). What the
server shows collapses it again. None stands for "not stored" (never written, or deleted).
"""

import functools
import hashlib
import random
import time

PIECE_BYTES = 256 * 1024
MEME_CAP = 8 * 1024 * 1024
SYNC_CAP = 2 * 1024 * 1024

SYNC_NAMES = ["settings.json", "memory.json", "context.json", "rules.json", "chat.json", "usage.json"]
MEME_NAMES = [("cats", "a.gif"), ("cats", "b.png"), ("dogs", "c.webp"), ("dogs", "d.jpg"),
              ("dogs", "e.gif"), ("birds", "f.png"), ("birds", "g.gif"), ("fish", "h.png"),
              ("fish", "i.jpg"), ("_meta", "folders.json")]


class Version:
    __slots__ = ("tag", "size", "sha")

    def __init__(self, tag, size):
        self.tag, self.size = tag, size
        self.sha = hashlib.sha256(content(tag, size)).hexdigest()

    def __eq__(self, other):
        return isinstance(other, Version) and (self.tag, self.size) == (other.tag, other.size)

    def __hash__(self):
        return hash((self.tag, self.size))

    def __repr__(self):
        return "v%d/%dB" % (self.tag, self.size)


@functools.lru_cache(maxsize=24)
def content(tag, size):
    """The bytes of one version: distinct from every other version's at nearly every offset."""
    return random.Random(tag).randbytes(size)


# How long a write whose answer never came may still land: its request may sit in the server's
# queues after its client went, and land after that client's next, acknowledged, write.
PENDING_SECONDS = 60


class Slot:
    def __init__(self):
        self.possible = [None]
        self.pending = {}  # unacknowledged version -> until when it may still land

    def _landing(self, exclude):
        now = time.monotonic()
        self.pending = {v: t for v, t in self.pending.items() if t > now and v != exclude}
        return [v for v in self.pending if v != exclude]

    def acknowledged(self, value):
        self.possible = [value] + self._landing(value)

    def unacknowledged(self, value):
        if value not in self.possible:
            self.possible.append(value)
        self.pending[value] = time.monotonic() + PENDING_SECONDS

    def server_restarted(self):
        """What the server had under way is now applied or lost for good: nothing lands later."""
        self.pending = {}

    def settle(self, value):
        """What the server shows; False when it is none of the versions the slot may hold."""
        if value not in self.possible:
            return False
        self.possible = [value] + self._landing(value)
        return True

    def settle_by_hash(self, size, sha):
        for v in self.possible:
            if (v is None and sha is None) or (v is not None and (v.size, v.sha) == (size, sha)):
                return self.settle(v)
        return False

    def sizes(self):
        return [0 if v is None else v.size for v in self.possible]


class Account:
    def __init__(self, ident, token):
        self.id, self.token = ident, token
        self.sync = {name: Slot() for name in SYNC_NAMES}
        self.memes = {key: Slot() for key in MEME_NAMES}

    def slots(self):
        return list(self.sync.values()) + list(self.memes.values())

    def quota_bounds(self, slots, exclude):
        """(least, most) bytes and (least, most) live files of the other slots."""
        low = high = files_low = files_high = 0
        for key, slot in slots.items():
            if key == exclude:
                continue
            sizes = slot.sizes()
            low += min(sizes)
            high += max(sizes)
            files_low += 0 if None in slot.possible else 1
            files_high += 1 if any(v is not None for v in slot.possible) else 0
        return low, high, files_low, files_high


def matches_prefix(body, slot):
    """Whether a cut download is a prefix of one version the slot may hold."""
    for v in slot.possible:
        if v is not None and len(body) <= v.size and content(v.tag, v.size)[: len(body)] == body:
            return True
    return False


def pick_size(rng, cap):
    """Sizes from 0 to just past the cap, weighted near multiples of the piece size and the cap."""
    roll = rng.random()
    if roll < 0.15:
        return rng.choice([0, 1, 2, 17, 255, 4096])
    if roll < 0.55:
        base = PIECE_BYTES * rng.randint(1, cap // PIECE_BYTES)
        return max(0, base + rng.choice([-1, 0, 0, 1, rng.randint(-300, 300)]))
    if roll < 0.75:
        return cap + rng.choice([-1, 0, 0, 1])
    return rng.randint(0, cap)
