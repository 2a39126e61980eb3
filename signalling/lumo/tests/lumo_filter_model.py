"""Model of the private-address policy filter on Python's ipaddress module.

Prints one vector a line: "<local> <policy> <netmask|-> <peer|-> <0|1>",
covering IPv4 addresses in and next to each private range, IPv6 unique-local,
link-local and documentation addresses, the policies 0, 0xFF, every single
bit and a few mixtures, each without peer, and with a peer with and without
netmask.
"""
import ipaddress as ipa

PRIVATE_V4 = {0x01: ipa.ip_network("10.0.0.0/8"),
              0x02: ipa.ip_network("172.16.0.0/12"),
              0x04: ipa.ip_network("192.168.0.0/16")}


def range_passes(ip, policy):
    if ip.version == 6:
        return not (policy & 0x08 and ip.packed[0] > 251)
    return not any(policy & bit and ip in net for bit, net in PRIVATE_V4.items())


def same_subnet(local, mask, peer):
    if not (local.version == mask.version == peer.version):
        return False
    return int(local) & int(mask) == int(peer) & int(mask)


def allowed(local, policy, mask, peer):
    if policy == 0:
        return True
    if policy == 0xFF or not range_passes(local, policy):
        return False
    if peer is None:
        return True
    if not range_passes(peer, policy):
        return False
    if mask is None:
        return True
    same = same_subnet(local, mask, peer)
    if policy & 0x20 and same:
        return False
    if policy & 0x10 and not same:
        return False
    return True


LOCALS_V4 = ["10.0.0.1", "10.255.255.254", "9.255.255.255", "11.0.0.0", "172.16.0.0", "172.15.255.255",
             "172.31.0.1", "172.31.255.255", "172.32.0.1", "192.168.0.1", "192.168.255.255", "192.167.255.255",
             "192.169.0.0", "8.8.8.8"]
LOCALS_V6 = ["fd00::1", "fe80::1", "2001:db8::1", "fc00::1", "fbff::1", "ff02::1", "::1"]
POLICIES = [0, 0xFF] + [1 << b for b in range(8)] + [0x30, 0x17, 0x3F, 0x1F, 0x2F, 0xFE]
MASK_V4 = ipa.ip_address("255.255.255.0")
MASK_V6 = ipa.ip_address("ffff:ffff:ffff:ffff::")


def peers_of(local):
    same = ipa.ip_address(int(local) ^ 1)
    if local.version == 4:
        return [same, ipa.ip_address("8.8.4.4"), ipa.ip_address("192.168.1.20"), ipa.ip_address("2001:db8::2")]
    return [same, ipa.ip_address("2001:db8:1::2"), ipa.ip_address("fd00::2"), ipa.ip_address("8.8.4.4")]


# The documented cases: ranges, unique-local and link-local IPv6, and the
# subnet bits with and without netmask.
NAMED = [("10.1.2.3", 0x01, None, None), ("11.1.2.3", 0x01, None, None), ("172.31.0.1", 0x02, None, None),
         ("172.32.0.1", 0x02, None, None), ("192.168.1.1", 0x04, None, None), ("192.169.1.1", 0x04, None, None),
         ("fd00::1", 0x08, None, None), ("fe80::1", 0x08, None, None), ("2001:db8::1", 0x08, None, None),
         ("192.168.1.10", 0x20, "255.255.255.0", "192.168.1.20"),
         ("192.168.1.10", 0x10, "255.255.255.0", "192.168.1.20"),
         ("192.168.1.10", 0x10, "255.255.255.0", "192.168.2.20"),
         ("10.1.2.3", 0x00, None, None), ("8.8.8.8", 0xFF, None, None), ("8.8.8.8", 0xFF, None, "8.8.4.4"),
         ("192.168.1.10", 0x30, None, "192.168.2.20"), ("192.168.1.10", 0x10, None, "10.0.0.1")]


def main():
    for local, policy, mask, peer in NAMED:
        m = ipa.ip_address(mask) if mask else None
        p = ipa.ip_address(peer) if peer else None
        print(local, policy, mask or "-", peer or "-", int(allowed(ipa.ip_address(local), policy, m, p)))
    for text in LOCALS_V4 + LOCALS_V6:
        local = ipa.ip_address(text)
        mask = MASK_V4 if local.version == 4 else MASK_V6
        for policy in POLICIES:
            print(local, policy, "-", "-", int(allowed(local, policy, None, None)))
            for peer in peers_of(local):
                print(local, policy, "-", peer, int(allowed(local, policy, None, peer)))
                print(local, policy, mask, peer, int(allowed(local, policy, mask, peer)))


if __name__ == "__main__":
    main()
