"""Running a test command in network and mount namespaces of its own.

reenter() runs the whole Python command again under unshare, with a marker
in the environment that holds the outer namespace ids; inside, the ids
differ. A marker inherited by a process that is not in namespaces of its
own is refused, because what the caller then mounts over (/tmp, the print
service's folders) would hide the machine's own.
"""

import os
import sys


def namespace_ids():
    return f"{os.readlink('/proc/self/ns/net')} {os.readlink('/proc/self/ns/mnt')}"


def reenter(marker, who):
    """Does not return outside the namespaces; inside, returns the outer ids."""
    outer = os.environ.get(marker)
    if outer is None:
        command = ["unshare", "--net", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            command.append("--map-root-user")
        env = dict(os.environ, **{marker: namespace_ids()})
        sys.stdout.flush()
        sys.stderr.flush()
        os.execvpe("unshare", command + ["--", sys.executable] + sys.orig_argv[1:], env)
    if any(part in outer.split() for part in namespace_ids().split()):
        raise RuntimeError(f"{who}: inherited namespace marker but not in private namespaces")
    return outer
