"""What every file check shares: a Mismatch raised by expect() is the failed
check's message."""


class Mismatch(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Mismatch(message)
