"""Stopping a process that a test started, by its id."""

import os
import signal
import subprocess


def stop_process(process, timeout_s=5.0, sig=signal.SIGTERM):
    """Asks the process to end, then kills it if it has not within timeout_s."""
    if process is None or process.poll() is not None:
        return
    try:
        os.kill(process.pid, sig)
        process.wait(timeout=timeout_s)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait(timeout=timeout_s)
    except ProcessLookupError:
        pass
