// Stand-ins for the register functions of node and flow types whose modules
// are not in the tree yet. Every default type now has its module, so the
// library holds none; test programs keep linking it, and a type added to the
// default table before its module lands gets its stand-in here again (a
// definition under the type's name with the table's kind, flags and format
// codes, class word "bmod", priority 50, no operations and no controls).
// Tests that need a type's behaviour register a test double under the same
// name with a higher priority, which the lookup prefers.
