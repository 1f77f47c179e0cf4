"""Entry point of the bundled back end: hands over to the stand-in back end.

The stand-in program lies in the bundle's folder, one level above this
script. It replaces this process, so it keeps the supervisor's environment,
arguments, standard streams and process id (the supervisor's signals reach it
directly).
"""

import os
import sys


def main() -> int:
    bundle = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.join(bundle, "quarn-standin")
    args = [program] + sys.argv[1:]
    # Tests run the bundle on a port of their own.
    port = os.environ.get("QUARN_STANDIN_PORT")
    if port:
        args += ["--port", port]
    try:
        os.execv(program, args)
    except OSError as error:
        sys.stderr.write(f"main.py: cannot start {program}: {error}\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
