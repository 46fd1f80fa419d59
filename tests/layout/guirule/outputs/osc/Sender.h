/*
 * Defines an empty class, so including it brings in no behaviour.
 */
#pragma once
class Sender {};
