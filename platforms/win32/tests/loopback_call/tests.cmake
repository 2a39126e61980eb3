# The loopback call's runs as tests.
