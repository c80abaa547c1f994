import { mount } from "@vue/test-utils";
import { h, nextTick } from "vue";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WindowedTable from "./WindowedTable.vue";
import type { WindowedColumn } from "./WindowedRow";

interface Found {
  id: number;
  partition: number;
  value: string;
}

const ROW = 30;
// jsdom lays nothing out: the scroll box reports the size a 300 px high table would have.
const sizes = { clientHeight: 300, clientWidth: 800, offsetWidth: 800 };
const saved = new Map<string, PropertyDescriptor | undefined>();
beforeAll(() => {
  for (const [name, value] of Object.entries(sizes)) {
    saved.set(name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name));
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
  }
});
afterAll(() => {
  for (const [name, descriptor] of saved)
    if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
});

const columns: WindowedColumn<Found>[] = [
  { key: "partition", title: "Partition", width: 80, sortValue: (r) => r.partition },
  { key: "value", title: "Value", width: 200, grow: true },
];
const records = (count: number, from = 0): Found[] =>
  Array.from({ length: count }, (_, i) => ({
    id: from + i,
    partition: (from + i) % 3,
    value: `v${from + i}`,
  }));

function mountTable(rows: Found[]) {
  const drawnCells: number[] = [];
  const wrapper = mount(WindowedTable<Found>, {
    props: {
      columnsFor: () => columns,
      rows,
      rowKey: (r: Found) => r.id,
      rowHeight: ROW,
      margin: 2,
    },
    slots: {
      cell: ({ column, row }: { column: WindowedColumn<Found>; row: Found }) => {
        drawnCells.push(row.id);
        return h("span", column.key === "value" ? row.value : String(row.partition));
      },
    },
  });
  const values = () =>
    wrapper
      .findAll(".el-table-v2__main .el-table-v2__row")
      .map((r) => r.findAll(".el-table-v2__row-cell")[1].text());
  return { wrapper, values, drawnCells };
}

async function scrollTo(wrapper: ReturnType<typeof mountTable>["wrapper"], top: number) {
  const body = wrapper.find(".el-table-v2__body");
  (body.element as HTMLElement).scrollTop = top;
  await body.trigger("scroll");
}

describe("WindowedTable", () => {
  it("draws only the rows in view, in order, wherever it is scrolled", async () => {
    const { wrapper, values, drawnCells } = mountTable(records(10_000));
    await nextTick();
    // Ten rows in view, the margin below them and one partly shown.
    expect(values()).toEqual(records(13).map((r) => r.value));
    expect(wrapper.find(".windowed-table-space").attributes("style")).toContain(
      `height: ${10_000 * ROW}px`,
    );

    // A scroll of three rows draws the three that come into view and keeps the others.
    drawnCells.length = 0;
    await scrollTo(wrapper, 3 * ROW);
    expect(values()[0]).toBe("v1");
    expect(new Set(drawnCells)).toEqual(new Set([13, 14, 15]));

    await scrollTo(wrapper, 5000 * ROW);
    const shown = values();
    expect(shown[0]).toBe("v4998");
    expect(shown).toContain("v5009");
    expect(shown.length).toBeLessThan(20);
  });

  it("draws again only the rows whose record changed", async () => {
    const rows = records(20);
    const { wrapper, values, drawnCells } = mountTable(rows);
    await nextTick();
    drawnCells.length = 0;
    // A live tail puts a new record on top and lets the oldest go.
    const newer = [...records(1, 100), ...rows.slice(0, 19)];
    await wrapper.setProps({ rows: newer });
    expect(values().slice(0, 3)).toEqual(["v100", "v0", "v1"]);
    expect(new Set(drawnCells)).toEqual(new Set([100]));
  });

  it("sorts by a heading on top of the order given, and back to it on the third click", async () => {
    const { wrapper, values } = mountTable(records(6));
    await nextTick();
    const heading = wrapper.findAll(".el-table-v2__header-cell")[0];
    await heading.trigger("click");
    expect(values()).toEqual(["v0", "v3", "v1", "v4", "v2", "v5"]);
    expect(heading.attributes("aria-sort")).toBe("ascending");
    await heading.trigger("click");
    expect(values()).toEqual(["v2", "v5", "v1", "v4", "v0", "v3"]);
    await heading.trigger("click");
    expect(values()).toEqual(["v0", "v1", "v2", "v3", "v4", "v5"]);
    // The value column has no sort: its heading leaves the order alone.
    await wrapper.findAll(".el-table-v2__header-cell")[1].trigger("click");
    expect(values()).toEqual(["v0", "v1", "v2", "v3", "v4", "v5"]);
  });
});
