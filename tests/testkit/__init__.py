"""The tests' kit: every peer a test or a benchmark starts (displays, window
manager, buses, sound servers, the station, the fault server, the proxy, the
stall relay) and the end-to-end run of the real executable, in one package.

It is found through PYTHONPATH=<repo>/tests, which CTest, the media tests'
peer launcher, tools/run.sh and tools/bench/run each set once. The modules
import each other relatively; one that runs as a program is started as
`python3 -m testkit.NAME`.
"""
